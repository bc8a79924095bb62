/*
 * Picks a response Content-Type from a file's path and bytes. Binary signatures are tried first,
 * in table order. If none matches, a text check looks at byte-order marks, a leading "#!", and
 * HTML or XML openings after whitespace. content_type trusts any sniffed result except text/plain.
 * Otherwise, and always for .svg paths, it falls back to a fixed extension table, which defaults
 * to text/html.
 */
#include "assets/content_type.hpp"

#include <array>
#include <cstddef>

namespace tamber::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A signature: `magic` at `offset`, where '?' in `mask` marks a byte that may be anything.
struct Signature {
  // The position in the body where `magic` must start.
  std::size_t offset;
  std::string_view magic;
  std::string_view mask;  // empty: every byte counts
  std::string_view type;
};

constexpr std::string_view operator""_b(const char* s, std::size_t n) {
  return {s, n};
}

// The first match wins, so order matters. The specific "ftyp" brands come before the bare "ftyp"
// entry, which catches every other brand as video/mp4.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"_b, {}, "image/png"},
    Signature{0, "\xff\xd8\xff"_b, {}, "image/jpeg"},
    Signature{0, "GIF87a"_b, {}, "image/gif"},
    Signature{0, "GIF89a"_b, {}, "image/gif"},
    Signature{0, "RIFF????WEBPVP"_b, "xxxx????xxxxxx", "image/webp"},
    Signature{0, "BM????\0\0\0\0"_b, "xx????xxxx", "image/bmp"},
    Signature{0, "\0\0\1\0"_b, {}, "image/vnd.microsoft.icon"},
    Signature{4, "ftypavif"_b, {}, "image/avif"},
    Signature{4, "ftypheic"_b, {}, "image/heic"},
    Signature{4, "ftypM4A "_b, {}, "audio/mp4"},
    Signature{4, "ftypqt  "_b, {}, "video/quicktime"},
    Signature{4, "ftyp"_b, {}, "video/mp4"},
    Signature{0, "\x1a\x45\xdf\xa3"_b, {}, "video/webm"},
    Signature{0, "RIFF????AVI "_b, "xxxx????xxxx", "video/x-msvideo"},
    Signature{0, "ID3"_b, {}, "audio/mpeg"},
    Signature{0, "\xff\xfb"_b, {}, "audio/mpeg"},
    Signature{0, "\xff\xf3"_b, {}, "audio/mpeg"},
    Signature{0, "\xff\xf2"_b, {}, "audio/mpeg"},
    Signature{0, "OggS"_b, {}, "audio/ogg"},
    Signature{0, "RIFF????WAVE"_b, "xxxx????xxxx", "audio/wav"},
    Signature{0, "fLaC"_b, {}, "audio/flac"},
    Signature{0, "wOFF"_b, {}, "font/woff"},
    Signature{0, "wOF2"_b, {}, "font/woff2"},
    Signature{0, "\0\1\0\0\0"_b, {}, "font/ttf"},
    Signature{0, "OTTO"_b, {}, "font/otf"},
    Signature{0, "PK\3\4"_b, {}, "application/zip"},
    Signature{0, "PK\5\6"_b, {}, "application/zip"},
    Signature{0, "\x1f\x8b\x08"_b, {}, "application/gzip"},
    Signature{0, "7z\xbc\xaf\x27\x1c"_b, {}, "application/x-7z-compressed"},
    Signature{0, "%PDF-"_b, {}, "application/pdf"},
    Signature{0,
              "\x7f"
              "ELF"_b,
              {},
              "application/x-executable"},
    Signature{0, "MZ"_b, {}, "application/vnd.microsoft.portable-executable"},
};

// A body shorter than offset plus magic length never matches. The mask is read at the same index
// as the magic, so a non-empty mask must be at least as long as the magic.
bool matches(Bytes body, const Signature& s) {
  if (body.size() < s.offset + s.magic.size()) return false;
  for (std::size_t i = 0; i < s.magic.size(); ++i) {
    if (!s.mask.empty() && s.mask[i] == '?') continue;
    if (body[s.offset + i] != static_cast<std::uint8_t>(s.magic[i])) return false;
  }
  return true;
}

std::uint8_t lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool is_space(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Case-insensitive `word` at `pos`; with `tag_end`, followed by a space or ">".
bool has_word(Bytes body, std::size_t pos, std::string_view word, bool tag_end) {
  if (body.size() < pos + word.size() + (tag_end ? 1 : 0)) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(body[pos + i]) != static_cast<std::uint8_t>(word[i])) return false;
  }
  if (!tag_end) return true;
  const std::uint8_t after = body[pos + word.size()];
  return after == '>' || is_space(after);
}

// Each tag is tested with tag_end, so the byte after it must be '>' or whitespace.
constexpr std::array<std::string_view, 17> kHtmlTags{"<!doctype html",
                                                     "<html",
                                                     "<head",
                                                     "<script",
                                                     "<iframe",
                                                     "<h1",
                                                     "<div",
                                                     "<font",
                                                     "<table",
                                                     "<a",
                                                     "<style",
                                                     "<title",
                                                     "<b",
                                                     "<body",
                                                     "<br",
                                                     "<p",
                                                     "<!--"};

// A UTF-16 byte-order mark gives text/plain at once. A UTF-8 mark is skipped, and it turns a
// no-match result into text/plain instead of nothing. "#!" is checked only at byte 0 with no mark.
// Leading whitespace is skipped before the HTML tags and "<?xml" are tried.
std::optional<std::string_view> sniff_text(Bytes body) {
  std::size_t pos = 0;
  bool bom = false;
  if (body.size() >= 3 && body[0] == 0xef && body[1] == 0xbb && body[2] == 0xbf) {
    pos = 3;
    bom = true;
  } else if (body.size() >= 2 &&
             ((body[0] == 0xfe && body[1] == 0xff) || (body[0] == 0xff && body[1] == 0xfe))) {
    return "text/plain";
  }
  if (!bom && has_word(body, 0, "#!", false)) return "text/x-shellscript";
  while (pos < body.size() && is_space(body[pos])) ++pos;
  for (std::string_view tag : kHtmlTags) {
    if (has_word(body, pos, tag, true)) return "text/html";
  }
  if (has_word(body, pos, "<?xml", false)) return "text/xml";
  if (bom) return "text/plain";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(Bytes body) {
  for (const Signature& s : kSignatures) {
    if (matches(body, s)) return s.type;
  }
  return sniff_text(body);
}

// Takes the text after the last dot anywhere in the path. "/a.b/c" gives "b/c", which is not in
// the table. A path without a dot, or with an unknown extension, maps to text/html. The comparison
// is case-sensitive, so "CSS" is unknown.
std::string_view extension_content_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array kTable{
      Row{"css", "text/css"},
      Row{"less", "text/css"},
      Row{"sass", "text/css"},
      Row{"styl", "text/css"},
      Row{"csv", "text/csv"},
      Row{"html", "text/html"},
      Row{"ico", "image/vnd.microsoft.icon"},
      Row{"js", "text/javascript"},
      Row{"mjs", "text/javascript"},
      Row{"json", "application/json"},
      Row{"jsonld", "application/ld+json"},
      Row{"mp4", "video/mp4"},
      Row{"bin", "application/octet-stream"},
      Row{"rtf", "application/rtf"},
      Row{"svg", "image/svg+xml"},
      Row{"txt", "text/plain"},
  };
  for (const Row& r : kTable) {
    if (r.ext == ext) return r.type;
  }
  return "text/html";
}

// A sniffed text/plain is ignored in favour of the extension. For example, a .css file that starts
// with a UTF-8 mark sniffs as text/plain and is served as text/css. .svg paths skip sniffing and
// always take image/svg+xml.
std::string_view content_type(std::string_view path, Bytes body) {
  if (!path.ends_with(".svg")) {
    if (auto t = sniff_content_type(body); t && *t != "text/plain") return *t;
  }
  return extension_content_type(path);
}

}  // namespace tamber::assets
