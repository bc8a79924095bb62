/*
 * Checks the relay's text helpers against fixed expected text: base64 encoding, the JSON form of a
 * RelayReply and its string escapes, the bundled TLS root certificates, and the wire rules for
 * status lines, tokens, request values, trimming, UTF-8 and chunked detection.
 */
#include <gtest/gtest.h>

#include <string>

#include "relay/base64.hpp"
#include "relay/relay.hpp"
#include "relay/tls_roots.hpp"
#include "relay/wire.hpp"

namespace {

using namespace tamber::relay;

TEST(RelayBase64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base64_encode(in), out) << out;
    // The three-argument form gives the same text, with room reserved for 100 more bytes.
    const std::string spared = base64_encode(in.data(), in.size(), 100);
    EXPECT_EQ(spared, out);
    EXPECT_GE(spared.capacity(), out.size() + 100);
  }
}

TEST(RelayBase64, EveryByteValueRoundsThroughTheAlphabet) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string enc = base64_encode(all);
  // 256 bytes are 85 full groups of three plus one byte left over, so 86 groups of four characters
  // make 344, the last one padded with "=="; no line breaks are inserted.
  EXPECT_EQ(enc.size(), 344u);
  EXPECT_EQ(enc.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(enc.substr(enc.size() - 8), "/P3+/w==");
  EXPECT_EQ(enc.find('\n'), std::string::npos);
}

TEST(RelayJson, ReplyForm) {
  RelayReply reply;
  reply.status = 404;
  reply.headers = {{"content-type", "text/plain"}};
  reply.body = "aGk=";
  EXPECT_EQ(reply_to_json(reply),
            R"({"status":404,"headers":{"content-type":"text/plain"},"body":"aGk="})");
  // Status is written as a plain number at both ends of the 16-bit range, and empty headers as an
  // empty object.
  EXPECT_EQ(reply_to_json(RelayReply{0, {}, ""}), R"({"status":0,"headers":{},"body":""})");
  EXPECT_EQ(reply_to_json(RelayReply{65535, {}, ""}), R"({"status":65535,"headers":{},"body":""})");
}

TEST(RelayJson, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\tb", R"("a\tb")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/\xC3\xA4\xE2\x82\xAC", "\"\x7f/\xC3\xA4\xE2\x82\xAC\""},
  };
  for (const auto& [in, out] : cases) {
    std::string s;
    append_json_string(s, in);
    EXPECT_EQ(s, out);
  }
  RelayReply reply{200, {{"x-tab", "a\tb"}}, ""};
  EXPECT_EQ(reply_to_json(reply), R"({"status":200,"headers":{"x-tab":"a\tb"},"body":""})");
}

TEST(RelayJson, BuiltInTheBodysStorageGivesTheSameText) {
  const RelayReply replies[] = {
      {200, {{"x-tab", "a\tb"}, {"set-cookie", "q=\"1\""}}, base64_encode("payload", 7, 64)},
      {204, {}, ""},
      {500, {{"a", "b"}}, std::string(100000, 'Q')},
      {200, {}, "not \"base64\"\n"},  // needs escapes: written the long way
  };
  for (const auto& reply : replies) {
    // The rvalue overload must give the same text as the copying one, for bodies with spare
    // capacity, empty, large, and needing escapes.
    RelayReply moved = reply;
    EXPECT_EQ(reply_to_json(std::move(moved)), reply_to_json(reply));
  }
}

TEST(RelayTls, BuiltInRootsAreTheBundledSet) {
  const std::string_view pem = tls_roots_pem();
  std::size_t count = 0;
  // ++at steps past each marker found, so each one is counted once.
  for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at) {
    ++count;
  }
  EXPECT_GE(count, 100u);
  EXPECT_EQ(pem.find("PRIVATE KEY"), std::string_view::npos);
}

TEST(RelayWire, StatusLines) {
  // A status line must be "HTTP/", a non-empty version, one space, three digits from 100 to 999,
  // and then its end or a space. Lower-case "http", "099", two or four digits and a double space
  // all fail.
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 599", 599},
      {"HTTP/1.1 200 ", 200},
      {"HTTP/1.1 999 odd", 999},
      {"HTTP/1.1 099 x", std::nullopt},
      {"HTTP/1.1 20 OK", std::nullopt},
      {"HTTP/1.1 2000 OK", std::nullopt},
      {"HTTP/1.1  200 OK", std::nullopt},
      {"http/1.1 200 OK", std::nullopt},
      {"HTTP/ 200 OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(parse_status_line(line), code) << line;
}

TEST(RelayWire, TokenAndValueRules) {
  // Tokens are non-empty runs of the listed symbols, letters and digits. Space, ':', '"', '(', '/'
  // and non-ASCII bytes are refused.
  EXPECT_TRUE(is_token("!#$%&'*+-.^_`|~azAZ09"));
  for (std::string bad : {"", "a b", "a:b", "a\"", "(a)", "a/b", "\xC3\xA4"}) {
    EXPECT_FALSE(is_token(bad)) << bad;
  }
  // Request values may be empty and may hold space, tab and visible ASCII; CR, LF, DEL, NUL and
  // non-ASCII bytes are refused.
  EXPECT_TRUE(is_request_value(" \tvisible~!"));
  EXPECT_TRUE(is_request_value(""));
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("\x7f"),
                          std::string("\xC3\xA4"), std::string("\0", 1)}) {
    EXPECT_FALSE(is_request_value(bad));
  }
}

TEST(RelayWire, TrimsAndUtf8) {
  // ASCII whitespace and multi-byte UTF-8 spaces are trimmed from both ends. A non-space two-byte
  // character on its own is kept, and all-space input becomes empty.
  EXPECT_EQ(trim_unicode_space(" \t x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80"
                               "a"
                               "\xC2\xA0"),
            "a");
  EXPECT_EQ(trim_unicode_space("\xC3\xA4"), "\xC3\xA4");
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_TRUE(is_utf8("plain \xC3\xA4 \xF0\x9F\x98\x80"));
  // Each is a malformed, out-of-range or truncated sequence.
  for (std::string bad : {"\xE4", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3"}) {
    EXPECT_FALSE(is_utf8(bad));
  }
  // An invalid byte is replaced by a three-byte replacement sequence, and the valid text around it
  // is kept.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(RelayWire, ChunkedDetection) {
  // Only the last comma-separated coding counts, in any case and with trailing spaces ignored;
  // empty input is not chunked.
  EXPECT_TRUE(ends_chunked("chunked"));
  EXPECT_TRUE(ends_chunked("gzip, Chunked "));
  EXPECT_FALSE(ends_chunked("chunked, gzip"));
  EXPECT_FALSE(ends_chunked(""));
}

}  // namespace
