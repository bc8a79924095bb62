/*
 * Tests for relay_fetch_blocking, run against a local ScriptServer that plays a scripted raw HTTP
 * exchange and records every request it parses. Each test gives the server a script, calls fetch,
 * then checks two things: the RelayResult (status, base64 body, lowercased header map, or error
 * text) and the requests the server saw. Body checks decode through unbase64 rather than the
 * encoder under test; BodyLimit is the one exception and compares against base64_encode. Where a
 * script may still be running when fetch returns, the server is scoped so its threads join before
 * shared state is read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "gzip_fixture.hpp"
#include "relay/base64.hpp"
#include "relay/relay.hpp"
#include "script_server.hpp"
#include "tls_server.hpp"

namespace {

using tamber::relay::HeaderMap;
using tamber::relay::relay_fetch_blocking;
using tamber::relay::RelayResult;
using tamber::relay::RelayTaskClosure;
using tamber::testing::closed_port;
using tamber::testing::gzip;
using tamber::testing::Peer;
using tamber::testing::Request;
using tamber::testing::response;
using tamber::testing::ScriptServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An independent decoder, so that body checks do not lean on the encoder under test.
std::string unbase64(std::string_view s) {
  // Maps one character of the standard base64 alphabet to its 6-bit value; any other character
  // gives -1.
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  // acc is never cleared: old bits wrap off the top of the unsigned value, and the 0xFF mask below
  // keeps only the byte that is pending. bits counts the bits not yet emitted, which is always
  // under 14.
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    // Padding ends the data, so anything after the first '=' is ignored.
    if (c == '=') break;
    const int v = val(c);
    // ADD_FAILURE marks the test as failed but lets decoding go on.
    if (v < 0) ADD_FAILURE() << "not base64: " << static_cast<int>(c);
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Once 8 bits are pending, the top 8 form a byte. For "aG": 26<<6|6 = 1670 over 12 bits;
    // 1670>>4 = 104 = 'h', and 4 bits stay pending.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Defaults make a plain GET with no body and no page headers. The closure takes its fields in the
// order method, url, body, headers.
RelayResult fetch(std::string url, std::string method = "GET",
                  std::optional<std::string> body = std::nullopt,
                  std::optional<HeaderMap> headers = std::nullopt) {
  return relay_fetch_blocking(
      RelayTaskClosure{std::move(method), std::move(url), std::move(body), std::move(headers)});
}

// Sends `reply` after the first request, then closes.
ScriptServer::Script once(std::string reply) {
  // The reply is captured by value, so the script outlives the argument. If the client closes
  // before a full head arrives, nothing is sent.
  return [reply](Peer& p) {
    if (p.read_request()) p.send(reply);
  };
}

TEST(RelayWorker, SendsTheRequestAndShapesTheReply) {
  ScriptServer server(once(response(200, "hello", "X-Thing:  spaced out  \r\n")));
  // The "#frag" fragment must not reach the request line, while the query stays.
  auto r = fetch(server.url("/api/items?q=1#frag"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // "hello" is 5 bytes, which gives two full groups of base64, the last one padded with a single
  // '='.
  EXPECT_EQ(r->body, "aGVsbG8=");
  // The response name is lowercased and the spaces around the value are trimmed, while the inner
  // space is kept.
  EXPECT_EQ(r->headers.at("x-thing"), "spaced out");
  // An undecoded reply keeps its content-length.
  EXPECT_EQ(r->headers.at("content-length"), "5");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Request& q = reqs[0];
  EXPECT_EQ(q.line, "GET /api/items?q=1 HTTP/1.1");
  EXPECT_EQ(q.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(q.header("accept"), "*/*");
  EXPECT_EQ(q.header("accept-encoding"), "gzip");
  EXPECT_TRUE(q.header("user-agent").has_value());
  // With no body there is no content-length, content-type or expect header.
  EXPECT_FALSE(q.header("content-length").has_value());
  EXPECT_FALSE(q.header("content-type").has_value());
  EXPECT_FALSE(q.header("expect").has_value());
  // Exactly one Host line goes out, the worker's own.
  EXPECT_EQ(q.count("host"), 1u);
}

TEST(RelayWorker, PageHeadersSkipHostAndContentLengthAndKeepTheirNames) {
  ScriptServer server(once(response(204)));
  // Host and Content-Length from the page, in any case, are replaced by the worker's values. The
  // other page headers go out in order, with their case kept.
  auto r = fetch(server.url("/"), "POST", std::string("abc"),
                 HeaderMap{{"HOST", "evil.example"},
                           {"Content-Length", "99"},
                           {"host", "evil.example"},
                           {"X-Mixed-Case", "  padded\t "},
                           {"x-mixed-case", "second"},
                           {"Cookie", "a=1"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(r->body, "");
  const Request q = server.requests().at(0);
  EXPECT_EQ(q.count("host"), 1u);
  EXPECT_EQ(q.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(q.count("content-length"), 1u);
  // The length counts the 3 bytes of "abc", not the 99 the page claimed.
  EXPECT_EQ(q.header("content-length"), "3");
  EXPECT_EQ(q.body, "abc");
  // Leading and trailing spaces and tabs are trimmed from page values, and both case variants of
  // the same name are sent.
  EXPECT_THAT(q.raw, HasSubstr("\r\nX-Mixed-Case: padded\r\n"));
  EXPECT_THAT(q.raw, HasSubstr("\r\nx-mixed-case: second\r\n"));
  EXPECT_THAT(q.raw, HasSubstr("\r\nCookie: a=1\r\n"));
}

TEST(RelayWorker, ClientHeadersGiveWayToThePages) {
  struct Case {
    HeaderMap headers;
    std::optional<std::string> agent, accept, encoding;
  };
  // A page header of the same name, in any case, replaces the client default. Once the page sends
  // Range, the default accept-encoding gzip is left out. The user-agent value is only checked when
  // the page set it, because the default's text is not fixed here.
  const Case cases[] = {
      {{{"User-Agent", "page/1"}}, "page/1", "*/*", "gzip"},
      {{{"accept", "text/plain"}}, std::nullopt, "text/plain", "gzip"},
      {{{"accept-encoding", "br"}}, std::nullopt, "*/*", "br"},
      {{{"Range", "bytes=0-1"}}, std::nullopt, "*/*", std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptServer server(once(response(200)));
    ASSERT_TRUE(fetch(server.url("/"), "GET", std::nullopt, c.headers));
    const Request q = server.requests().at(0);
    if (c.agent) {
      EXPECT_EQ(q.header("user-agent"), c.agent);
    }
    // Whether it comes from the page or the default, exactly one user-agent line goes out.
    EXPECT_EQ(q.count("user-agent"), 1u);
    EXPECT_EQ(q.header("accept"), c.accept);
    EXPECT_EQ(q.count("accept"), 1u);
    EXPECT_EQ(q.header("accept-encoding"), c.encoding);
  }
}

TEST(RelayWorker, BodyFraming) {
  // No body: no content-length; an empty text: content-length 0; UTF-8 bytes are counted.
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> length;
  };
  // Cases: no body, so no length; an empty body, so "0"; a six-byte string, so "6"; and 3<<20 =
  // 3,145,728 bytes, which must still go out without an Expect header.
  const Case cases[] = {{std::nullopt, std::nullopt},
                        {std::string(), "0"},
                        {std::string("gr\xC3\xBC\xC3\x9F"), "6"},
                        {std::string(3 << 20, 'x'), std::to_string(3 << 20)}};
  for (const auto& c : cases) {
    ScriptServer server(once(response(200)));
    auto r = fetch(server.url("/"), "PUT", c.body,
                   HeaderMap{{"Content-Type", "text/plain; charset=latin1"}});
    ASSERT_TRUE(r) << r.error();
    const Request q = server.requests().at(0);
    EXPECT_EQ(q.header("content-length"), c.length);
    // The bytes arrive unchanged whatever charset the page's Content-Type names.
    EXPECT_EQ(q.body, c.body.value_or(""));
    EXPECT_FALSE(q.header("expect").has_value());
    EXPECT_EQ(q.header("content-type"), "text/plain; charset=latin1");
  }
}

TEST(RelayWorker, ChunkedTransferEncodingOfThePage) {
  ScriptServer server(once(response(200)));
  // Because the page's Transfer-Encoding ends in "chunked", the body goes out chunked and without
  // a content-length. The server decodes the chunks back into "chunk me".
  ASSERT_TRUE(fetch(server.url("/"), "POST", std::string("chunk me"),
                    HeaderMap{{"Transfer-Encoding", "gzip, chunked"}}));
  const Request q = server.requests().at(0);
  EXPECT_TRUE(q.chunked);
  EXPECT_EQ(q.body, "chunk me");
  EXPECT_FALSE(q.header("content-length").has_value());
}

// Whatever transfer-encoding headers the page gives, the body goes out with one framing, so a
// body that looks like a last chunk and a request stays one request.
TEST(RelayWorker, OneFramingWhateverTransferEncodingsThePageGives) {
  // The body ends a chunked stream early and then carries a second request. If framing were mixed
  // up, the server would parse two requests.
  const std::string body = "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name;
    HeaderMap headers;
    std::optional<std::string> body;
    std::optional<std::string> encoding;  // the one transfer-encoding line that goes out
  };
  // Only when the last transfer-encoding line the page gives is "chunked" does the body go out
  // chunked. When the last one is "identity" or empty, the body goes out with a content-length
  // instead.
  const Case cases[] = {
      {"chunked, then identity",
       {{"Transfer-Encoding", "chunked"}, {"transfer-encoding", "identity"}},
       body,
       std::nullopt},
      {"identity alone", {{"transfer-encoding", "identity"}}, body, std::nullopt},
      {"chunked, then an empty one",
       {{"Transfer-Encoding", "chunked"}, {"transfer-encoding", ""}},
       body,
       std::nullopt},
      {"identity, then chunked",
       {{"TRANSFER-ENCODING", "identity"}, {"Transfer-Encoding", "chunked"}},
       body,
       "Transfer-Encoding: chunked"},
      {"identity without a body", {{"Transfer-Encoding", "identity"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<Request> got;
    {
      // The script keeps reading requests on the connection so that any smuggled second request
      // gets recorded. got is shared with the server's thread, so it is guarded by m.
      ScriptServer server([&](Peer& p) {
        while (auto q = p.read_request()) {
          {
            std::lock_guard lock(m);
            got.push_back(*q);
          }
          // When a send fails, the client has left, so the script stops.
          if (!p.send(response(200))) return;
        }
      });
      auto r = fetch(server.url("/"), "POST", c.body, c.headers);
      ASSERT_TRUE(r) << r.error();
    }  // the server's threads have ended: `got` holds every request it read
    // The ASSERT guards the indexing below. The EXPECT of exactly one request is the check against
    // smuggling.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size(), 1u);
    const Request& q = got[0];
    EXPECT_EQ(q.body, c.body.value_or(""));
    // A request never carries both framings.
    EXPECT_LE(q.count("transfer-encoding") + q.count("content-length"), 1u) << q.raw;
    if (c.encoding) {
      EXPECT_EQ(q.count("transfer-encoding"), 1u) << q.raw;
      EXPECT_THAT(q.raw, HasSubstr("\r\n" + *c.encoding + "\r\n"));
      EXPECT_TRUE(q.chunked);
    } else {
      EXPECT_EQ(q.count("transfer-encoding"), 0u) << q.raw;
      // Identity framing sends a content-length equal to the body size, and no content-length at
      // all when there is no body.
      EXPECT_EQ(q.header("content-length"),
                c.body ? std::optional(std::to_string(c.body->size())) : std::nullopt);
    }
  }
}

TEST(RelayWorker, InvalidPageHeaderFailsBeforeAnythingIsSent) {
  struct Case {
    std::string name, value;
  };
  // Cases: a line break in a value, non-ASCII bytes in a value, a space in a name, an empty name,
  // a control byte, and parentheses in a name.
  const Case cases[] = {{"X-A", "line\nbreak"}, {"X-B", "caf\xC3\xA9"},
                        {"Bad Name", "v"},      {"", "v"},
                        {"X-C", "nul\x01"},     {"X(D)", "v"}};
  for (const auto& c : cases) {
    ScriptServer server(once(response(200)));
    auto r = fetch(server.url("/"), "GET", std::nullopt, HeaderMap{{c.name, c.value}});
    ASSERT_FALSE(r);
    // The error quotes the offending name and value as given.
    EXPECT_EQ(r.error(), "Bad Header: invalid header '" + c.name + ": " + c.value + "'");
    // Zero connections shows that validation ends the call before any connect.
    EXPECT_EQ(server.connections(), 0u);
  }
}

TEST(RelayWorker, ResponseHeaderMap) {
  // Only the first line of a name is kept, so set-cookie is "a". Neither x-name line appears, even
  // the plain second one, and the line with a high byte is dropped. A tab inside a value is kept,
  // and the two-byte sequences around "value" are trimmed. Lines with a bad name or no colon are
  // dropped, and an empty value stays as "".
  ScriptServer server(
      once("HTTP/1.1 200 OK\r\n"
           "Set-Cookie: a\r\n"
           "set-cookie: b\r\n"
           "X-NAME: \xC3\xA4rger\r\n"
           "x-name: plain\r\n"
           "X-Latin: \xE4\r\n"
           "X-Tab: a\tb\r\n"
           "X-Nbsp: \xC2\xA0value\xC2\xA0\r\n"
           "Bad Name: dropped\r\n"
           "no colon line\r\n"
           "X-Empty:\r\n"
           "Content-Length: 0\r\n\r\n"));
  auto r = fetch(server.url("/"));
  ASSERT_TRUE(r) << r.error();
  const HeaderMap expected{{"set-cookie", "a"},
                           {"x-tab", "a\tb"},
                           {"x-nbsp", "value"},
                           {"x-empty", ""},
                           {"content-length", "0"}};
  EXPECT_EQ(r->headers, expected);
}

TEST(RelayWorker, GzipIsDecodedOnlyWhenDeclared) {
  const std::string text(100000, 'z');
  struct Case {
    std::string encoding;
    bool decoded;
  };
  // gzip and x-gzip are decoded, with surrounding spaces tolerated. Other encodings pass through
  // as raw bytes.
  const Case cases[] = {{"gzip", true}, {" x-gzip ", true}, {"br", false}, {"deflate", false}};
  for (const auto& c : cases) {
    // Undecoded cases send short raw bytes, so the body must come back exactly as it was sent.
    const std::string wire = c.decoded ? gzip(text) : std::string("raw-bytes");
    ScriptServer server(once(response(200, wire, "Content-Encoding: " + c.encoding + "\r\n")));
    auto r = fetch(server.url("/"));
    ASSERT_TRUE(r) << r.error();
    if (c.decoded) {
      EXPECT_EQ(unbase64(r->body), text);
      // After decoding, content-encoding and content-length are removed, since they described the
      // wire bytes, not the result.
      EXPECT_FALSE(r->headers.contains("content-encoding"));
      EXPECT_FALSE(r->headers.contains("content-length"));
    } else {
      EXPECT_EQ(unbase64(r->body), wire);
      EXPECT_EQ(r->headers.at("content-encoding"), c.encoding);
      EXPECT_EQ(r->headers.at("content-length"), std::to_string(wire.size()));
    }
  }
}

TEST(RelayWorker, ChunkedGzipResponseWithTrailer) {
  const std::string wire = gzip("chunked and zipped");
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The gzip bytes are cut into 7-byte chunks, and the last chunk may be shorter. Each size line
  // carries a chunk extension that must be ignored; for example 7 gives "7;ext=1\r\n".
  for (std::size_t i = 0; i < wire.size(); i += 7) {
    const std::string part = wire.substr(i, 7);
    char size[16];
    std::snprintf(size, sizeof size, "%zX;ext=1\r\n", part.size());
    reply += size + part + "\r\n";
  }
  // The zero chunk is followed by a trailer field, and the body must decode without it.
  reply += "0\r\nX-Trailer: t\r\n\r\n";
  ScriptServer server(once(reply));
  auto r = fetch(server.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(unbase64(r->body), "chunked and zipped");
}

TEST(RelayWorker, CorruptGzipIsABodyError) {
  ScriptServer server(once(response(200, "this is not gzip", "Content-Encoding: gzip\r\n")));
  auto r = fetch(server.url("/"));
  ASSERT_FALSE(r);
  // Body errors carry no URL prefix, so the text does not begin with "http".
  EXPECT_THAT(r.error(), Not(StartsWith("http")));
}

TEST(RelayWorker, NoBodyForHeadAnd204And304) {
  struct Case {
    std::string method;
    int status;
  };
  // HEAD, 204 and 304 replies end after the head, even though they carry Content-Length: 10.
  for (const Case& c : {Case{"HEAD", 200}, Case{"GET", 204}, Case{"GET", 304}}) {
    // The content-length announces a body that never comes: reading it would hang.
    ScriptServer server([&](Peer& p) {
      if (!p.read_request()) return;
      p.send("HTTP/1.1 " + std::to_string(c.status) + " X\r\nContent-Length: 10\r\n\r\n");
      p.read_request();  // hold the connection open until the client leaves
    });
    auto r = fetch(server.url("/"), c.method);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, "");
  }
}

TEST(RelayWorker, ErrorStatusesAreReplies) {
  // 4xx and 5xx statuses, up to 599, are successful results carrying their status and body, not
  // errors.
  for (int status : {400, 404, 500, 599}) {
    ScriptServer server(once(response(status, "oops")));
    auto r = fetch(server.url("/"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(unbase64(r->body), "oops");
  }
}

TEST(RelayWorker, InterimResponsesAreSkipped) {
  // Both heads arrive in one send. The 100 Continue is skipped and the final status 201 is
  // reported.
  ScriptServer server(once("HTTP/1.1 100 Continue\r\n\r\n" + response(201, "made")));
  auto r = fetch(server.url("/"), "POST", std::string("x"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201);
}

// Bodies at the limit, identity and close-delimited; the pattern catches shifted bytes.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // For example i=1 gives 7, and i=251 gives (1757+1)&0xFF = 222. The i/251 term breaks the
  // 256-byte period of i*7, so a body shifted by a multiple of 256 bytes still mismatches.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST(RelayWorker, BodyLimit) {
  // 67,108,864 is 64 MiB; the static_assert ties this test to the library constant.
  constexpr std::size_t kLimit = 67'108'864;
  static_assert(tamber::relay::kBodyLimit == kLimit);
  const std::string big = pattern(kLimit + 1);
  // Every case must yield the base64 of exactly the first kLimit bytes, never more.
  const std::string expected = tamber::relay::base64_encode(big.data(), kLimit);
  struct Case {
    std::size_t size;
    bool counted;
  };
  // Cases: exactly the limit with a length, one byte over with a length, and one byte over
  // close-delimited. In the close-delimited case the end comes from the shutdown after the script
  // returns.
  for (const Case& c : {Case{kLimit, true}, Case{kLimit + 1, true}, Case{kLimit + 1, false}}) {
    ScriptServer server([&](Peer& p) {
      if (!p.read_request()) return;
      std::string head = "HTTP/1.1 200 OK\r\n";
      if (c.counted) head += "Content-Length: " + std::to_string(c.size) + "\r\n";
      p.send(head + "\r\n");
      p.send(std::string_view(big).substr(0, c.size));
    });
    auto r = fetch(server.url("/"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body.size(), expected.size());
    // Comparing with EXPECT_TRUE keeps a failure from printing two strings of about 89 MB.
    EXPECT_TRUE(r->body == expected) << "size " << c.size;
  }
}

TEST(RelayWorker, GzipBodyIsCutAtTheLimitAfterDecoding) {
  const std::string zipped = gzip(std::string(67'108'864 + 1000, 'a'));
  ScriptServer server(once(response(200, zipped, "Content-Encoding: gzip\r\n")));
  auto r = fetch(server.url("/"));
  ASSERT_TRUE(r) << r.error();
  // The decoded text is cut to 67,108,864 bytes before encoding: 67,108,864/3 = 22,369,621 full
  // groups, times 4, plus 4 for the padded last byte.
  EXPECT_EQ(r->body.size(), 67'108'864u / 3 * 4 + 4);
}

TEST(RelayWorker, ConnectionClosedMidBodyIsAnIoError) {
  // The first reply promises 100 bytes but sends 10. The second declares a chunk of hex 64 = 100
  // bytes and sends 5.
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nshort",
  };
  for (const auto& reply : cases) {
    ScriptServer server(once(reply));
    auto r = fetch(server.url("/x"));
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // A body error is its text alone, without the address or the "Network Error" kind that head
    // errors carry.
    EXPECT_THAT(r.error(), Not(HasSubstr("127.0.0.1")));
    EXPECT_THAT(r.error(), Not(HasSubstr("Network Error")));
  }
}

TEST(RelayWorker, TransportErrorTexts) {
  struct Case {
    std::string reply;
    std::string expected;  // after "<url>: "
  };
  const std::string long_value(102'400 - 3, 'v');  // "X: " + value is 102,400 bytes
  std::string many;
  // This builds 101 fields, H0 through H100, one over the cap of 100.
  for (int i = 0; i < 101; ++i) many.append("H").append(std::to_string(i)).append(": v\r\n");
  const Case cases[] = {
      {"HTTP/1.1 2OO OK\r\n\r\n", "Bad Status"},
      {"HTTP/1.1 99 Low\r\n\r\n", "Bad Status"},
      {"ICY 200 OK\r\n\r\n", "Bad Status"},
      {"HTTP/1.1 200OK\r\n\r\n", "Bad Status"},
      {"hello, no status line at all", "Bad Status"},
      {"HTTP/1.1 20", "Network Error"},
      {"HTTP/1.1 200 OK\r\n", "Network Error"},
      {"HTTP/1.1 200 OK\r\n" + many + "\r\n",
       "Bad Header: more than 100 header fields in response"},
      {"HTTP/1.1 200 OK\r\nX: " + long_value + "v\r\n\r\n",
       "Network Error: header field longer than 102400 bytes"},
      {"HTTP/1.1 200 OK\r\nX: " + long_value + "v" + std::string(500'000, 'v'),
       "Network Error: header field longer than 102400 bytes"},
      {"HTTP/1.1 200 OK\r\nX-Half: ", "Network Error"},
      {"", "Network Error"},
  };
  for (const auto& c : cases) {
    ScriptServer server(once(c.reply));
    auto r = fetch(server.url("/p"));
    ASSERT_FALSE(r) << c.expected;
    EXPECT_THAT(r.error(), StartsWith(server.url("/p") + ": " + c.expected));
  }
}

TEST(RelayWorker, HeadLimitsAtTheirEdge) {
  // Each reply sits exactly at a limit and must succeed: a 102,400-byte field line, exactly 100
  // fields, and 100 fields plus two lines dropped for bad names.
  const std::string value(102'400 - 3, 'v');
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred.append("H").append(std::to_string(i)).append(": v\r\n");
  // Dropped lines do not count against the 100.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nX: " + value + "\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 200 OK\r\n" + hundred + "\r\n",
      "HTTP/1.1 200 OK\r\n" + hundred + "bad name: x\r\n(x): y\r\n\r\n",
  };
  for (const auto& reply : replies) {
    ScriptServer server(once(reply));
    auto r = fetch(server.url("/"));
    ASSERT_TRUE(r) << r.error();
  }
}

// A server that streams interim heads, dropped lines or trailer fields without end: the call
// ends with an error instead of reading forever.
TEST(RelayWorker, EndlessHeadsAndTrailersEndTheCall) {
  const std::string fields = "more than 100 header fields in response";
  struct Case {
    std::string name, start, repeated;
    bool in_head;  // a head error names the address and the kind; a body error is its text alone
  };
  const Case cases[] = {
      {"interim heads", "", "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n", true},
      {"lines without a colon", "HTTP/1.1 200 OK\r\n", "no colon in this line\r\n", true},
      {"dropped names", "HTTP/1.1 200 OK\r\n", "bad name: v\r\n", true},
      {"trailer fields", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n",
       "X-Trailer: v\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block;
    while (block.size() < 64 * 1024) block += c.repeated;
    std::atomic<bool> stop{false};
    ScriptServer server([&](Peer& p) {
      if (!p.read_request() || !p.send(c.start)) return;
      // The script streams blocks until stop is set or the client goes away.
      while (!stop && p.send(block)) {
      }
    });
    // Running the call on its own thread lets the wait below put a bound on a hang.
    auto call = std::async(std::launch::async, [&] { return fetch(server.url("/")); });
    // Generous: the call ends within a fraction of a second; without a bound it never would.
    const bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stop = true;  // lets an unbounded reader see the end of the stream
    EXPECT_TRUE(ended);
    const auto r = call.get();
    ASSERT_FALSE(r);
    // Each kind of endless input is ended by the same 100-field cap. Head cases carry the URL and
    // the Bad Header kind, while the trailer case is the bare text.
    EXPECT_EQ(r.error(), c.in_head ? server.url("/") + ": Bad Header: " + fields : fields);
  }
}

TEST(RelayWorker, ConnectAndUrlFailures) {
  // closed_port gives a port with nothing listening on it.
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  auto r = fetch(refused);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith(refused + ": Connection Failed"));

  // A malformed URL is reported as Bad URL without the address prefix, while an unknown scheme
  // keeps it.
  r = fetch("http://exa mple/");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("Bad URL"));

  r = fetch("gopher://127.0.0.1/");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("gopher://127.0.0.1/: Unknown Scheme"));
}

TEST(RelayWorker, MethodIsSentAsGivenButMustBeAToken) {
  ScriptServer server(once(response(200)));
  // The method goes out verbatim, lowercase included.
  ASSERT_TRUE(fetch(server.url("/m"), "purge"));
  EXPECT_EQ(server.requests().at(0).line, "purge /m HTTP/1.1");
  // Cases: a method that tries to inject header lines, an empty method, and a method with a space.
  // Each is rejected before connecting, so the count stays at the one connection from the good
  // call.
  for (std::string bad : {"GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "", "GE T"}) {
    auto r = fetch(server.url("/m"), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), server.url("/m") + ": Network Error: invalid HTTP method");
  }
  EXPECT_EQ(server.connections(), 1u);
}

TEST(RelayWorker, NulInTheUrlIsNotCutShort) {
  ScriptServer server(once(response(200)));
  // The URL's three trailing bytes start with a NUL. Cutting the URL there would fetch /a; instead
  // the whole string must fail as Bad URL.
  auto r = fetch(server.url("/a") + std::string("\0/b", 3));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), StartsWith("Bad URL"));
  EXPECT_EQ(server.connections(), 0u);
}

TEST(RelayWorker, UntrustedCertificateFailsTheConnection) {
  tamber::testing::SelfSignedTlsServer tls;
  const std::string url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/api";
  auto r = fetch(url);
  ASSERT_FALSE(r);
  // The self-signed certificate is refused during the handshake, so the connection fails.
  EXPECT_THAT(r.error(), StartsWith(url + ": Connection Failed: tls connection init failed: "));
  EXPECT_THAT(r.error(), HasSubstr("certificate"));
  // A handshake was attempted but never completed.
  EXPECT_GE(tls.handshakes_attempted(), 1);
  EXPECT_EQ(tls.handshakes_completed(), 0);
}

// --- redirects ---

TEST(RelayWorker, RedirectMethodRules) {
  struct Case {
    int status;
    std::string method;
    bool followed;
    std::string next_method;
  };
  // 301, 302 and 303 turn the method into GET, except that 303 keeps HEAD; lowercase "head" under
  // 301 becomes GET. 307 and 308 keep the method and are followed here only for GET, OPTIONS and
  // TRACE. POST, PUT, DELETE and lowercase get stop at the redirect, as do 300, 304 and 399.
  const Case cases[] = {
      {301, "GET", true, "GET"},  {301, "POST", true, "GET"},        {302, "POST", true, "GET"},
      {303, "POST", true, "GET"}, {303, "HEAD", true, "HEAD"},       {302, "DELETE", true, "GET"},
      {307, "GET", true, "GET"},  {308, "GET", true, "GET"},         {307, "POST", false, ""},
      {308, "PUT", false, ""},    {307, "OPTIONS", true, "OPTIONS"}, {300, "GET", false, ""},
      {304, "GET", false, ""},    {399, "GET", false, ""},           {302, "GET", true, "GET"},
      {303, "GET", true, "GET"},  {308, "POST", false, ""},          {307, "TRACE", true, "TRACE"},
      {308, "DELETE", false, ""}, {307, "get", false, ""},           {301, "head", true, "GET"},
  };
  for (const auto& c : cases) {
    ScriptServer server([&](Peer& p) {
      auto q = p.read_request();
      if (!q) return;
      // The first request is told apart by its path.
      if (q->line.find(" /start ") != std::string::npos) {
        p.send(response(c.status, "", "Location: /next?x=1\r\n"));
      } else {
        p.send(response(200, "arrived"));
      }
    });
    auto r = fetch(server.url("/start"), c.method, std::string("payload"),
                   HeaderMap{{"Content-Type", "text/plain"}});
    ASSERT_TRUE(r) << r.error();
    const auto reqs = server.requests();
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    if (!c.followed) {
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(reqs.size(), 1u);
      continue;
    }
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].line, c.next_method + " /next?x=1 HTTP/1.1");
    // A followed request drops the body and its length but keeps Content-Type.
    EXPECT_EQ(reqs[1].body, "");
    EXPECT_FALSE(reqs[1].header("content-length").has_value());
    EXPECT_EQ(reqs[1].header("content-type"), "text/plain");
  }
}

TEST(RelayWorker, RedirectTargetsResolveAgainstTheCurrentAddress) {
  // Targets resolve against /a/b?c=1. An empty target or a fragment keeps the path and query, and
  // "?d=2" replaces only the query. "x" replaces the last segment, and dot segments are removed. A
  // network-path reference to the same host and port yields /h.
  const std::pair<std::string, std::string> cases[] = {
      {"", "/a/b?c=1"}, {"#top", "/a/b?c=1"},    {"?d=2", "/a/b?d=2"},         {"x", "/a/x"},
      {"../y", "/y"},   {"/z/./w/../v", "/z/v"}, {"//127.0.0.1:PORT/h", "/h"},
  };
  for (const auto& [location, path] : cases) {
    ScriptServer server([&](Peer& p) {
      auto q = p.read_request();
      if (!q) return;
      std::string loc = location;
      // The port is only known inside the script, so the placeholder is filled from the request.
      if (auto at = loc.find("PORT"); at != std::string::npos) {
        loc.replace(at, 4, std::to_string(q->port));
      }
      // Each accepted connection gets the next index, so only the first connection is answered
      // with 302.
      p.send(p.index == 0 ? response(302, "", "Location: " + loc + "\r\n") : response(200));
    });
    auto r = fetch(server.url("/a/b?c=1#f"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200) << location;
    ASSERT_EQ(server.requests().size(), 2u) << location;
    EXPECT_EQ(server.requests()[1].line, "GET " + path + " HTTP/1.1") << location;
  }
}

TEST(RelayWorker, FourRedirectsAreFollowedAndAFifthFails) {
  // With 4 hops, /r0 through /r4 make 5 requests. With 5 hops, the fifth redirect reply ends the
  // call with 5 requests made.
  for (int hops : {4, 5}) {
    ScriptServer server([&](Peer& p) {
      auto q = p.read_request();
      if (!q) return;
      // std::stoi reads the digits after "/r" and stops at the space before "HTTP/1.1".
      const int n = std::stoi(q->line.substr(q->line.find("/r") + 2));
      if (n < hops) {
        p.send(response(302, "", "Location: /r" + std::to_string(n + 1) + "\r\n"));
      } else {
        p.send(response(200, "done"));
      }
    });
    auto r = fetch(server.url("/r0"));
    if (hops == 4) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(server.requests().size(), 5u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), server.url("/r0") + ": Too Many Redirects: reached max redirects (5)");
      EXPECT_EQ(server.requests().size(), 5u);
    }
  }
}

TEST(RelayWorker, FifthRedirectCandidateFailsEvenWithoutLocation) {
  // /r0 through /r3 each redirect once. /r4 then answers 300 without a Location, which is the
  // fifth status in the redirect range, and that alone ends the call.
  ScriptServer server([](Peer& p) {
    auto q = p.read_request();
    if (!q) return;
    const int n = std::stoi(q->line.substr(q->line.find("/r") + 2));
    if (n < 4) {
      p.send(response(301, "", "Location: /r" + std::to_string(n + 1) + "\r\n"));
    } else {
      p.send(response(300));
    }
  });
  auto r = fetch(server.url("/r0"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), server.url("/r0") + ": Too Many Redirects: reached max redirects (5)");
}

TEST(RelayWorker, RedirectToAnotherPortDropsCredentials) {
  ScriptServer target(once(response(200, "there", "Set-Cookie: t=1\r\n")));
  // The target is on another port, so it counts as another origin.
  ScriptServer origin(once(response(302, "", "Location: " + target.url("/landed") + "\r\n")));
  auto r = fetch(origin.url("/go"), "POST", std::string("secret"),
                 HeaderMap{{"Authorization", "Bearer k"},
                           {"cookie", "s=1"},
                           {"X-Api-Key", "abc"},
                           {"Transfer-Encoding", "chunked"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->headers.at("set-cookie"), "t=1");
  const Request first = origin.requests().at(0);
  EXPECT_EQ(first.header("authorization"), "Bearer k");
  EXPECT_EQ(first.body, "secret");
  const Request q = target.requests().at(0);
  EXPECT_EQ(q.line, "GET /landed HTTP/1.1");
  EXPECT_EQ(q.header("host"), "127.0.0.1:" + std::to_string(target.port()));
  // Authorization, Cookie and the body framing are dropped on the cross-origin hop. X-Api-Key is
  // kept, and the default accept-encoding comes back.
  EXPECT_EQ(q.header("x-api-key"), "abc");
  EXPECT_FALSE(q.header("authorization").has_value());
  EXPECT_FALSE(q.header("cookie").has_value());
  EXPECT_FALSE(q.header("transfer-encoding").has_value());
  EXPECT_FALSE(q.header("content-length").has_value());
  EXPECT_EQ(q.header("accept-encoding"), "gzip");
}

// Errors after a redirect still name the address the call asked for.
TEST(RelayWorker, RedirectErrors) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  struct Case {
    std::string location;
    std::string expected;  // after "<url>: "
    bool whole;            // the whole text, else its start
  };
  // Port 99999 is out of range, which gives the exact "Bad redirection" text. Every error here is
  // prefixed with the address the call first asked for.
  const Case cases[] = {
      {"http://127.0.0.1:99999/x", "Bad URL: Bad redirection: http://127.0.0.1:99999/x", true},
      {"ftp://127.0.0.1/file", "Unknown Scheme", false},
      {refused, "Connection Failed", false},
  };
  for (const auto& c : cases) {
    ScriptServer server(once(response(301, "", "Location: " + c.location + "\r\n")));
    auto r = fetch(server.url("/from"));
    ASSERT_FALSE(r);
    if (c.whole) {
      EXPECT_EQ(r.error(), server.url("/from") + ": " + c.expected);
    } else {
      EXPECT_THAT(r.error(), StartsWith(server.url("/from") + ": " + c.expected));
    }
  }
}

TEST(RelayWorker, ErrorTextsAreValidUtf8) {
  ScriptServer server(once(response(302, "", "Location: http://127.0.0.1:99999/\xFF\r\n")));
  auto r = fetch(server.url("/"));
  ASSERT_FALSE(r);
  // The invalid byte in Location shows up in the error as the three-byte UTF-8 replacement
  // character.
  EXPECT_THAT(r.error(), HasSubstr("Bad redirection: http://127.0.0.1:99999/\xEF\xBF\xBD"));
}

}  // namespace
