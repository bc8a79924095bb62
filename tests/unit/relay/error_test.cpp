/*
 * Pins the text error_text builds from a URL and a TransportError, and the texts of the three
 * limit errors, whose wording carries the limit values.
 */
#include <gtest/gtest.h>

#include <string>

#include "relay/error.hpp"
#include "relay/limits.hpp"

namespace {

using namespace tamber::relay;

TEST(RelayErrors, TextShape) {
  struct Case {
    std::string url;
    TransportError error;
    std::string text;
  };
  // The cases show the shape: "url: " only for a non-empty URL, then the kind's spaced words, then
  // each non-empty detail and cause joined by ": ". So an empty detail with the cause "no such
  // host" gives "Dns Failed: no such host".
  const Case cases[] = {
      {"", {ErrorKind::kBadUrl, "Bad scheme"}, "Bad URL: Bad scheme"},
      {"", {ErrorKind::kBadHeader, "invalid header 'a: b'"}, "Bad Header: invalid header 'a: b'"},
      {"http://h/",
       {ErrorKind::kDnsFailed, "", "no such host"},
       "http://h/: Dns Failed: no such host"},
      {"http://h/",
       {ErrorKind::kConnectionFailed, "tls connection init failed", "bad certificate"},
       "http://h/: Connection Failed: tls connection init failed: bad certificate"},
      {"http://h/", {ErrorKind::kNetworkError}, "http://h/: Network Error"},
      {"http://h/",
       {ErrorKind::kBadStatus, "malformed status line"},
       "http://h/: Bad Status: malformed status line"},
      {"gopher://h/",
       {ErrorKind::kUnknownScheme, "unknown scheme 'gopher'"},
       "gopher://h/: Unknown Scheme: unknown scheme 'gopher'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.url, c.error), c.text);
  EXPECT_EQ(kind_text(ErrorKind::kTooManyRedirects), "Too Many Redirects");
}

// These texts reach pages; each is made from its limit, which must not drift apart from it.
TEST(RelayErrors, LimitTextsNameTheirLimits) {
  // If a limit changes, this assert fails the build before the literal texts below can go stale;
  // the redirect text names 5 while kMaxFollowed is 4.
  static_assert(kMaxHeaderLine == 102'400 && kMaxHeaderFields == 100 && kMaxFollowed == 4);
  EXPECT_EQ(error_text("u", header_line_too_long()),
            "u: Network Error: header field longer than 102400 bytes");
  EXPECT_EQ(error_text("u", too_many_header_fields()),
            "u: Bad Header: more than 100 header fields in response");
  EXPECT_EQ(error_text("u", too_many_redirects()),
            "u: Too Many Redirects: reached max redirects (5)");
}

}  // namespace
