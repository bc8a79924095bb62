/*
 * Table-driven checks of the relay's HTTP/1.1 wire helpers. They cover parsing of Content-Length
 * values and chunk-size lines, body framing and which responses carry a body, header lookup and
 * gzip detection, URL parsing into Target, resolution of Location values, the filtering of
 * page-supplied headers, assembly of the request head, and the redirect rule that rewrites a
 * Request in place. Each row streams its input into the failure message, so a failing row can be
 * found.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relay/wire.hpp"

namespace {

using namespace tamber::relay;

// If parsing fails, a non-fatal failure naming the url is recorded; callers pass only urls they
// expect to parse.
Target target(const std::string& url) {
  auto parsed = parse_url(url);
  EXPECT_TRUE(parsed) << url;
  return make_target(std::move(*parsed));
}

// The rows fix the accepted form. Spaces and tabs around the value are trimmed and leading zeros
// are allowed. Only decimal digits count, and at most 18 of them, so 19 digits are refused even
// though that value fits in 64 bits. A sign, an inner space or comma, a hex prefix or a trailing
// carriage return makes the value invalid.
TEST(RelayWire, ContentLengthValues) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {" \t42 \t", 42},
      {"007", 7},
      {"999999999999999999", 999'999'999'999'999'999},  // 18 digits
      {"1000000000000000000", std::nullopt},            // 19
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"1 2", std::nullopt},
      {"1,1", std::nullopt},
      {"0x10", std::nullopt},
      {"12\r", std::nullopt},
  };
  for (const auto& [value, length] : cases) {
    EXPECT_EQ(parse_content_length(value), length) << '"' << value << '"';
  }
}

// Hex digits in either case, with whitespace allowed around them. Anything after a semicolon is an
// extension and is ignored, even with a space before the semicolon or nothing after it. At most 15
// digits are accepted, leading zeros included, so "00000000000000f" parses and a 16-digit line
// does not. A sign, a 0x prefix or no digits before the semicolon means no size.
TEST(RelayWire, ChunkSizeLines) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"a", 10},
      {"A", 10},
      {"fF", 255},
      {"  1a\t ", 26},
      {"5;name=value", 5},
      {"5 ; name", 5},
      {"5;", 5},
      {"00000000000000f", 15},
      {"fffffffffffffff", 0xfff'ffff'ffff'ffff},  // 15 digits
      {"1000000000000000", std::nullopt},         // 16
      {"", std::nullopt},
      {" ", std::nullopt},
      {";ext", std::nullopt},
      {"g", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x5", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& [line, size] : cases) {
    EXPECT_EQ(parse_chunk_size(line), size) << '"' << line << '"';
  }
}

// Content-Length is the first value that parses, so "x" is skipped and of 3 and 9 the 3 wins.
// Names and codings match in any letter case. A body is chunked only when chunked is the last
// coding of the last Transfer-Encoding line, so "chunked, gzip" and a later "identity" line both
// turn it off. A length is still reported beside chunked, so body_framing does not choose between
// them.
TEST(RelayWire, BodyFramingFromTheHead) {
  struct Case {
    std::vector<HeaderLine> lines;
    bool chunked;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {{}, false, std::nullopt},
      {{{"Content-Length", " 12"}}, false, 12},
      {{{"content-length", "x"}, {"Content-Length", "7"}}, false, 7},  // first that parses
      {{{"Content-Length", "3"}, {"Content-Length", "9"}}, false, 3},
      {{{"Transfer-Encoding", " chunked"}}, true, std::nullopt},
      {{{"TRANSFER-ENCODING", "gzip, Chunked"}, {"Content-Length", "4"}}, true, 4},
      {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "identity"}}, false, std::nullopt},
      {{{"Transfer-Encoding", "identity"}, {"Transfer-Encoding", "chunked"}}, true, std::nullopt},
      {{{"Transfer-Encoding", "chunked, gzip"}}, false, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const BodyFraming f = body_framing(cases[i].lines);
    EXPECT_EQ(f.chunked, cases[i].chunked) << "case " << i;
    EXPECT_EQ(f.length, cases[i].length) << "case " << i;
  }
}

// HEAD is matched only in capitals, so "head" expects a body. Every 1xx status, 204 and 304 have
// none; 205 has one.
TEST(RelayWire, WhichResponsesHaveABody) {
  struct Case {
    std::string method;
    std::uint16_t status;
    bool body;
  };
  const Case cases[] = {
      {"GET", 200, true},   {"POST", 201, true}, {"GET", 404, true},  {"GET", 205, true},
      {"HEAD", 200, false}, {"head", 200, true}, {"GET", 204, false}, {"GET", 304, false},
      {"GET", 101, false},  {"GET", 199, false}, {"GET", 100, false}, {"GET", 303, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_body(c.method, c.status), c.body) << c.method << " " << c.status;
  }
}

// The rows place interim statuses in the 1xx range except 101. They accept 300 through 398 as
// redirect candidates and refuse 399.
TEST(RelayWire, StatusRanges) {
  for (std::uint16_t s : {100, 102, 103, 199}) EXPECT_TRUE(is_interim(s)) << s;
  for (std::uint16_t s : {99, 101, 200, 300}) EXPECT_FALSE(is_interim(s)) << s;
  for (std::uint16_t s : {300, 301, 304, 398}) EXPECT_TRUE(is_redirect_candidate(s)) << s;
  for (std::uint16_t s : {299, 399, 400, 200}) EXPECT_FALSE(is_redirect_candidate(s)) << s;
}

// Names match in any letter case and values come back trimmed of spaces and tabs. A header that is
// present but empty gives "", while an absent one gives nullopt.
TEST(RelayWire, FirstValueAndGzip) {
  const std::vector<HeaderLine> lines = {
      {"Content-Encoding", " \tgzip "}, {"content-encoding", "br"}, {"X-Empty", ""}};
  EXPECT_EQ(first_value(lines, "CONTENT-ENCODING"), "gzip");
  EXPECT_EQ(first_value(lines, "x-empty"), "");
  EXPECT_EQ(first_value(lines, "location"), std::nullopt);

  // Only the first Content-Encoding line decides. After trimming, its value must be exactly gzip
  // or x-gzip, in lower case and with no list.
  const std::pair<std::vector<HeaderLine>, bool> cases[] = {
      {{{"Content-Encoding", "gzip"}}, true},
      {{{"content-encoding", " x-gzip "}}, true},
      {{{"Content-Encoding", "GZIP"}}, false},
      {{{"Content-Encoding", "gzip, br"}}, false},
      {{{"Content-Encoding", "br"}, {"Content-Encoding", "gzip"}}, false},  // the first decides
      {{{"Content-Encoding", "deflate"}}, false},
      {{}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(declares_gzip(cases[i].first), cases[i].second) << "case " << i;
  }

  std::vector<HeaderLine> decoded = {{"Content-Encoding", "gzip"},
                                     {"X-A", "1"},
                                     {"content-length", "10"},
                                     {"CONTENT-ENCODING", "again"},
                                     {"X-B", "2"}};
  // Removes every Content-Encoding and Content-Length line whatever the case of its name, and
  // keeps the other lines in their order.
  drop_encoding_lines(decoded);
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].name, "X-A");
  EXPECT_EQ(decoded[1].name, "X-B");
}

// A missing path becomes "/". The url keeps an explicit port as written, but the Host header omits
// the scheme's default port (80 for http, 443 for https) and keeps any other, as in https on 80.
// Dot segments are resolved, the scheme is lowercased and the host keeps its case. The fragment
// stays in url but not in path_query. http() is true for the http and https rows and false for
// gopher.
TEST(RelayWire, RequestTargets) {
  struct Case {
    std::string url;
    std::string normalized, host_header, path_query;
    long port;
    bool http;
  };
  const Case cases[] = {
      {"http://h.example", "http://h.example/", "h.example", "/", 80, true},
      {"http://h.example:80/p?q=1#frag", "http://h.example:80/p?q=1#frag", "h.example", "/p?q=1",
       80, true},
      {"https://h.example:443/", "https://h.example:443/", "h.example", "/", 443, true},
      {"https://h.example:80/", "https://h.example:80/", "h.example:80", "/", 80, true},
      {"http://127.0.0.1:8080/a/../b", "http://127.0.0.1:8080/b", "127.0.0.1:8080", "/b", 8080,
       true},
      {"HTTPS://H.Example/X", "https://H.Example/X", "H.Example", "/X", 443, true},
      {"gopher://h.example/", "gopher://h.example/", "h.example:70", "/", 70, false},
  };
  for (const auto& c : cases) {
    const Target t = target(c.url);
    EXPECT_EQ(t.url, c.normalized) << c.url;
    EXPECT_EQ(t.host_header, c.host_header) << c.url;
    EXPECT_EQ(t.path_query, c.path_query) << c.url;
    EXPECT_EQ(t.port, c.port) << c.url;
    EXPECT_EQ(t.http(), c.http) << c.url;
  }
}

// A host that is no valid international name keeps its text as written. The sanitizer build's
// leak check shows that the failed conversion's text is released.
TEST(RelayWire, HostThatFailsNameConversion) {
  const std::string host = "a" + std::string(50'000, '\xFF');
  const Target t = target("http://" + host + "/p");
  EXPECT_EQ(t.host, host);
  EXPECT_EQ(t.host_header, host);
  EXPECT_EQ(t.path_query, "/p");
}

// The explicit length 12 keeps the embedded NUL, which a C string would cut off. Every input must
// fail as kBadUrl and explain why.
TEST(RelayWire, UnparsableAddresses) {
  for (const std::string& bad : {std::string("http://exa mple/"), std::string("no scheme"),
                                 std::string("http://h/a\0b", 12), std::string("")}) {
    auto r = parse_url(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, ErrorKind::kBadUrl);
    EXPECT_FALSE(r.error().detail.empty());
  }
}

// An empty Location keeps the query and drops the fragment. "#top" replaces only the fragment and
// "?d=2" replaces the query. A relative path replaces the last segment, and "//host" borrows the
// current scheme. Other schemes resolve too, while a port beyond 65535 or a NUL gives no address.
TEST(RelayWire, LocationsResolveAgainstTheCurrentAddress) {
  const Target from = target("http://h.example/a/b?c=1#f");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", "http://h.example/a/b?c=1"},
      {"#top", "http://h.example/a/b?c=1#top"},
      {"?d=2", "http://h.example/a/b?d=2"},
      {"x", "http://h.example/a/x"},
      {"../y", "http://h.example/y"},
      {"/z/./w/../v", "http://h.example/z/v"},
      {"//other.example:81/h", "http://other.example:81/h"},
      {"https://s.example/", "https://s.example/"},
      {"ftp://f.example/file", "ftp://f.example/file"},
      {"http://h.example:99999/x", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& [location, resolved] : cases) {
    auto next = resolve_location(from, location);
    ASSERT_EQ(next.has_value(), resolved.has_value()) << location;
    if (next) {
      EXPECT_EQ(make_target(std::move(*next)).url, *resolved) << location;
    }
  }
  EXPECT_EQ(from.url, "http://h.example/a/b?c=1#f");  // the current address is left alone
}

// Host and Content-Length lines are dropped whatever their case, and values are trimmed of spaces
// and tabs. Names that differ only in case are both kept. In these rows the output follows
// HeaderMap's order, byte order of the names, which puts "X-Empty" before "X-Padded" before
// "x-padded".
TEST(RelayWire, PageHeadersAsTheyGoOut) {
  auto out = page_headers(HeaderMap{{"HOST", "evil"},
                                    {"Content-Length", "9"},
                                    {"content-LENGTH", "9"},
                                    {"host", "evil"},
                                    {"X-Padded", " \tv a l\t "},
                                    {"x-padded", "second"},
                                    {"X-Empty", ""}});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].name, "X-Empty");
  EXPECT_EQ((*out)[0].value, "");
  EXPECT_EQ((*out)[1].name, "X-Padded");
  EXPECT_EQ((*out)[1].value, "v a l");
  EXPECT_EQ((*out)[2].name, "x-padded");

  // Skipped names are not checked; the first invalid entry in map order is the error.
  EXPECT_TRUE(page_headers(HeaderMap{{"Host", "bad\nvalue"}}));
  auto bad = page_headers(HeaderMap{{"A", "ok"}, {"B", "x\ny"}, {"C D", "v"}});
  ASSERT_FALSE(bad);
  // The message quotes the name and the value as given, raw newline included. "C D" is never
  // reached because "B" comes first.
  EXPECT_EQ(bad.error(), TransportError(ErrorKind::kBadHeader, "invalid header 'B: x\ny'"));
}

// The last Transfer-Encoding line decides by its last coding; lines with other names are ignored,
// and no lines means not chunked.
TEST(RelayWire, ChunkedSendingFollowsTheLastTransferEncoding) {
  using H = std::vector<PageHeader>;
  EXPECT_TRUE(sends_chunked(H{{"Transfer-Encoding", "gzip, chunked"}}));
  EXPECT_TRUE(sends_chunked(
      H{{"transfer-encoding", "identity"}, {"TE2", "x"}, {"Transfer-Encoding", "chunked"}}));
  EXPECT_FALSE(sends_chunked(H{{"Transfer-Encoding", "chunked"}, {"transfer-encoding", "gzip"}}));
  EXPECT_FALSE(sends_chunked(H{{"X-Chunked", "chunked"}}));
  EXPECT_FALSE(sends_chunked(H{}));
}

// The head is the request line with path_query, so the fragment is dropped, then Host, then the
// page headers in order. After them come the defaults User-Agent, Accept and Accept-Encoding, each
// left out when the page set that name in any case. Content-Length follows whenever a body is
// present and not chunked. In these rows a Range header also leaves out the default
// Accept-Encoding. A POST with an empty body still gets "Content-Length: 0", and the PUT row's
// six-byte body gives a length of 6.
TEST(RelayWire, RequestHeads) {
  struct Case {
    std::string url, method;
    std::vector<PageHeader> headers;
    std::optional<std::string> body;
    std::string head;
  };
  const std::string tail = "User-Agent: ua/1\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n";
  const Case cases[] = {
      {"http://h.example/p?q=1#f",
       "GET",
       {},
       std::nullopt,
       "GET /p?q=1 HTTP/1.1\r\nHost: h.example\r\n" + tail + "\r\n"},
      {"https://h.example:8443",
       "POST",
       {{"X-A", "1"}},
       std::string(),
       "POST / HTTP/1.1\r\nHost: h.example:8443\r\nX-A: 1\r\n" + tail +
           "Content-Length: 0\r\n\r\n"},
      {"http://h.example/",
       "PUT",
       {},
       std::string("gr\xC3\xBC\xC3\x9F"),
       "PUT / HTTP/1.1\r\nHost: h.example\r\n" + tail + "Content-Length: 6\r\n\r\n"},
      {"http://h.example/",
       "POST",
       {{"Transfer-Encoding", "chunked"}},
       std::string("abc"),
       "POST / HTTP/1.1\r\nHost: h.example\r\nTransfer-Encoding: chunked\r\n" + tail + "\r\n"},
      // One framing: the chunked line that frames the body, or the length and no such line.
      {"http://h.example/",
       "POST",
       {{"Transfer-Encoding", "chunked"}, {"X-A", "1"}, {"transfer-encoding", "identity"}},
       std::string("abc"),
       "POST / HTTP/1.1\r\nHost: h.example\r\nX-A: 1\r\n" + tail + "Content-Length: 3\r\n\r\n"},
      {"http://h.example/",
       "POST",
       {{"TRANSFER-ENCODING", "identity"}, {"Transfer-Encoding", "gzip, chunked"}},
       std::string("abc"),
       "POST / HTTP/1.1\r\nHost: h.example\r\nTransfer-Encoding: gzip, chunked\r\n" + tail +
           "\r\n"},
      {"http://h.example/",
       "GET",
       {{"user-agent", "page/2"}, {"ACCEPT", "text/plain"}, {"Accept-Encoding", "br"}},
       std::nullopt,
       "GET / HTTP/1.1\r\nHost: h.example\r\nuser-agent: page/2\r\nACCEPT: text/plain\r\n"
       "Accept-Encoding: br\r\n\r\n"},
      {"http://h.example/",
       "GET",
       {{"Range", "bytes=0-1"}},
       std::nullopt,
       "GET / HTTP/1.1\r\nHost: h.example\r\nRange: bytes=0-1\r\nUser-Agent: ua/1\r\n"
       "Accept: */*\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // The relay's own Request from wire.hpp: target, method, headers, optional body.
    const Request request{target(c.url), c.method, c.headers, c.body};
    EXPECT_EQ(request_head(request, "ua/1"), c.head);
  }
}

// 301, 302 and 303 turn every method except exactly "HEAD" into GET, so "head" and "purge" become
// GET. 307 and 308 keep GET, HEAD, OPTIONS and TRACE. They refuse POST, PUT, DELETE and a
// lowercase "get", which leaves the response final. Statuses 300, 304 to 306, 398 and 200 are
// never followed.
TEST(RelayWire, RedirectRule) {
  struct Case {
    std::uint16_t status;
    std::string method;
    std::optional<std::string> next;  // the next hop's method; none: the response is final
  };
  const Case cases[] = {
      {301, "GET", "GET"},           {301, "HEAD", "HEAD"},       {301, "POST", "GET"},
      {302, "POST", "GET"},          {302, "DELETE", "GET"},      {303, "PUT", "GET"},
      {303, "HEAD", "HEAD"},         {301, "head", "GET"},        {302, "purge", "GET"},
      {307, "GET", "GET"},           {307, "HEAD", "HEAD"},       {307, "OPTIONS", "OPTIONS"},
      {308, "TRACE", "TRACE"},       {307, "POST", std::nullopt}, {308, "PUT", std::nullopt},
      {308, "DELETE", std::nullopt}, {307, "get", std::nullopt},  {300, "GET", std::nullopt},
      {304, "GET", std::nullopt},    {305, "GET", std::nullopt},  {306, "GET", std::nullopt},
      {398, "GET", std::nullopt},    {200, "GET", std::nullopt},
  };
  for (const auto& c : cases) {
    Request request{target("http://h.example/"),
                    c.method,
                    {{"Content-Type", "text/plain"},
                     {"Cookie", "s=1"},
                     {"AUTHORIZATION", "Bearer k"},
                     {"content-length", "3"},
                     {"Transfer-Encoding", "chunked"},
                     {"X-Api-Key", "abc"}},
                    std::string("abc")};
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    const bool followed = follow_redirect(c.status, request);
    // A response that is not followed leaves the request exactly as it was: method, body and all
    // six headers.
    ASSERT_EQ(followed, c.next.has_value());
    if (!followed) {
      EXPECT_EQ(request.method, c.method);
      EXPECT_EQ(request.body, "abc");
      EXPECT_EQ(request.headers.size(), 6u);
      continue;
    }
    EXPECT_EQ(request.method, *c.next);
    // Following drops the body and every credential or framing header. Only Content-Type and
    // X-Api-Key survive, even when the method became GET. follow_redirect takes no location, so
    // the target is unchanged.
    EXPECT_EQ(request.body, std::nullopt);
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[0].name, "Content-Type");
    EXPECT_EQ(request.headers[1].name, "X-Api-Key");
    EXPECT_EQ(request.target.url, "http://h.example/");
  }
}

}  // namespace
