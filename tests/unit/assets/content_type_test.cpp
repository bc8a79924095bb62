/*
 * Tests the three content-type helpers. `sniff_content_type` reads a type from a body's leading
 * bytes, or gives nullopt when no signature matches. `extension_content_type` maps a path's last
 * extension and answers "text/html" for anything it does not know. `content_type` combines a path
 * and a body the way the server does. The cases show the extension winning for ".svg" and ".json",
 * and sniffed HTML or a sniffed image winning where the extension gives nothing more specific.
 */
#include "assets/content_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamber::assets {
namespace {

// Copies the characters of a string one for one into the byte vector the helpers take.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
// Takes an explicit length because many signatures hold zero bytes, and building a string from a
// bare `const char*` would stop at the first one.
std::string b(const char* s, std::size_t n) {
  return {s, n};
}

// Each body must sniff to exactly its type. The HTML cases show that leading whitespace and a
// UTF-8 byte order mark are skipped and that tag names match case-insensitively; the last case
// shows that a byte order mark before JSON yields "text/plain".
TEST(AssetContentType, SignaturesByLeadingBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {b("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF", "image/jpeg"},
      {"GIF87a..", "image/gif"},
      {"GIF89a..", "image/gif"},
      {b("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {b("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14), "image/bmp"},
      {b("\0\0\1\0\1\0\x10\x10", 8), "image/vnd.microsoft.icon"},
      {b("\0\0\0\x18"
         "ftypisom\0\0\2\0",
         16),
       "video/mp4"},
      {b("\0\0\0\x1c"
         "ftypavif",
         12),
       "image/avif"},
      {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81", "video/webm"},
      {"ID3\x04\0\0", "audio/mpeg"},
      {"\xff\xfb\x90\x64", "audio/mpeg"},
      {"OggS\0\2", "audio/ogg"},
      {b("RIFF\x24\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"fLaC\0\0\0\x22", "audio/flac"},
      {"wOFF\0\1\0\0", "font/woff"},
      {"wOF2\0\1\0\0", "font/woff2"},
      {b("\0\1\0\0\0\x0c\0\x80", 8), "font/ttf"},
      {"OTTO\0\x0b", "font/otf"},
      {"PK\3\4\x14\0", "application/zip"},
      {b("\x1f\x8b\x08\0\0\0\0\0", 8), "application/gzip"},
      {"7z\xbc\xaf\x27\x1c\0\4", "application/x-7z-compressed"},
      {"%PDF-1.7\n", "application/pdf"},
      {"\x7f"
       "ELF\2\1\1",
       "application/x-executable"},
      {"MZ\x90\0\3\0", "application/vnd.microsoft.portable-executable"},
      {"<!doctype html><p>", "text/html"},
      {"<!DOCTYPE HTML>", "text/html"},
      {" \r\n\t<html lang=\"de\">", "text/html"},
      {"\xef\xbb\xbf<head>", "text/html"},
      {"<script>alert(1)</script>", "text/html"},
      {"<SCRIPT src=x>", "text/html"},
      {"<!-- note -->", "text/html"},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"  <?xml version=\"1.0\"?>", "text/xml"},
      {"#!/bin/sh\necho", "text/x-shellscript"},
      {"\xef\xbb\xbf{\"a\":1}", "text/plain"},
  };
  // `PrintToString` escapes the body, so a failure shows the unprintable signature bytes rather
  // than raw binary.
  for (const auto& [body, type] : cases) {
    EXPECT_EQ(sniff_content_type(bytes(body)), std::optional<std::string_view>(type))
        << ::testing::PrintToString(body);
  }
}

// Bodies that must give nullopt. They include the empty body, tag-like text whose name runs on
// ("<htmlx>") or has no closing ">", a RIFF container with an unknown form type, prefixes cut
// short before their signature is complete, and a shebang that is not at offset zero (unlike HTML,
// whitespace before "#!" is not skipped).
TEST(AssetContentType, TextsWithoutSignature) {
  const std::string cases[] = {
      "",
      "{\"name\":\"Tamber Stock\"}",
      "(()=>{})();",
      "// comment\nconst a = 1;",
      "<htmlx>",
      "<b",  // a tag needs its end
      "html{margin:0}",
      b("RIFF\x10\0\0\0XXXX", 12),
      "GIF8",
      "\x89PNG",
      " #!/bin/sh",
  };
  for (const std::string& body : cases) {
    EXPECT_EQ(sniff_content_type(bytes(body)), std::nullopt) << ::testing::PrintToString(body);
  }
}

// Only the last extension counts ("a.tar.json" gives JSON). No extension, a trailing dot, a dot
// inside a directory name ("v1.2/readme"), and extensions missing from the table, such as ".png"
// and ".webmanifest", all fall back to "text/html".
TEST(AssetContentType, ExtensionTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"assets/qz-zoomhud.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"assets/tamber-prices.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"tamber-stock/manifest.webmanifest", "text/html"},
      {"a.png", "text/html"},  // left to the signatures
      {"tamber-stock", "text/html"},
      {"a.tar.json", "application/json"},
      {"v1.2/readme", "text/html"},
      {"a.", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(extension_content_type(path), type) << path;
}

// Path and body together. The SVG path stays "image/svg+xml" even with an HTML body, while an HTML
// body under ".js" is served as "text/html". A PNG body gets "image/png" with or without a ".png"
// extension, because the extension table has no entry for it.
TEST(AssetContentType, ServerRule) {
  struct Case {
    std::string path;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"assets/logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"assets/logo.svg", "<html>", "image/svg+xml"},
      {"assets/logo.xml", "<?xml version=\"1.0\"?>", "text/xml"},
      {"assets/tamber-prices.json", "\xef\xbb\xbf{\"a\":1}", "application/json"},
      {"assets/tamber-prices.json", "{\"a\":1}", "application/json"},
      {"tamber-stock/manifest.webmanifest", "{\"name\":\"x\"}", "text/html"},
      {"assets/app.js", "<!doctype html>", "text/html"},
      {"assets/icon", b("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"assets/a.png", b("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"notes.txt", "plain words", "text/plain"},
      {"run.sh", "#!/bin/sh", "text/x-shellscript"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type(c.path, bytes(c.body)), c.type) << c.path << " " << c.body;
  }
}

}  // namespace
}  // namespace tamber::assets
