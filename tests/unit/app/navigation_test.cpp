/*
 * Checks the main-window navigation decision. on_main_navigation gets a scheme, an optional host
 * and an address, plus an opener callback, and returns whether the webview may load the address.
 * In the table, each listed non-http(s) scheme navigates in place. So do http(s) addresses whose
 * host is missing, empty, "localhost" or ends in ".localhost". Any other http(s) host is refused
 * and its address is handed to the opener. Separate tests pin that repeated calls open again each
 * time, that an opener error still cancels, and that is_local_host follows an exact byte rule.
 */
#include "app/navigation.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.hpp"

namespace tamber::app {
namespace {

// One table row: the target given to on_main_navigation and the two expected outcomes.
struct Case {
  const char* scheme;
  std::optional<std::string> host;
  const char* href;
  bool navigate;  // expected decision
  bool opened;    // whether the default handler gets the address
};

// GoogleTest prints parameters with this on failure, so a failing row is shown by its address.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.href;
}

class MainNavigation : public ::testing::TestWithParam<Case> {};

TEST_P(MainNavigation, DecidesAndOpensOutsidePages) {
  const Case& c = GetParam();
  std::vector<std::string> opened;
  // Records every address it receives and reports success, so the test can check both whether the
  // opener ran and with what.
  OpenWithDefault open = [&](const std::string& url) -> std::expected<void, std::string> {
    opened.push_back(url);
    return {};
  };
  // The braces build the NavTarget in field order: scheme, host, href.
  EXPECT_EQ(on_main_navigation({c.scheme, c.host, c.href}, open), c.navigate);
  if (c.opened) {
    // The opener must run exactly once, with the href unchanged, including port, query and
    // fragment.
    EXPECT_EQ(opened, std::vector<std::string>{c.href});
  } else {
    EXPECT_TRUE(opened.empty());
  }
}

// Names each instance from its index and href so a failing row can be found by its address.
std::string MainNavigationName(const ::testing::TestParamInfo<Case>& info) {
  const auto& p = info.param;
  return tamber::testing::case_name(info.index, std::string(p.href));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MainNavigation,
    ::testing::Values(
        Case{"about", std::nullopt, "about:blank", true, false},
        Case{"about", "evil.example", "about://evil.example/", true, false},
        Case{"blob", std::nullopt, "blob:https://www.bronvale.example/0b3c", true, false},
        Case{"data", std::nullopt, "data:text/html,hi", true, false},
        Case{"tamber", "localhost", "tamber://localhost/index.html", true, false},
        Case{"tamber", "www.bronvale.example", "tamber://www.bronvale.example/", true, false},
        Case{"asset", "www.bronvale.example", "asset://www.bronvale.example/x", true, false},
        Case{"https", std::nullopt, "https:x", true, false},
        Case{"https", "", "https:///x", true, false},
        Case{"http", "localhost", "http://localhost:8080/x", true, false},
        Case{"https", "localhost", "https://localhost/", true, false},
        Case{"http", "x.localhost", "http://x.localhost/", true, false},
        Case{"https", "a.b.localhost", "https://a.b.localhost:3000/p?q#f", true, false},
        Case{"http", ".localhost", "http://.localhost/", true, false},
        Case{"https", "localhost.", "https://localhost./", false, true},
        Case{"https", "xlocalhost", "https://xlocalhost/", false, true},
        Case{"https", "localhost.example", "https://localhost.example/", false, true},
        Case{"http", "127.0.0.1", "http://127.0.0.1:9000/", false, true},
        Case{"http", "[::1]", "http://[::1]/", false, true},
        Case{"https", "www.bronvale.example", "https://www.bronvale.example/a?b=1#c", false, true},
        Case{"http", "www.bronvale.example", "http://www.bronvale.example/", false, true},
        Case{"mailto", std::nullopt, "mailto:info@bronvale.example", true, false},
        Case{"ftp", "ftp.bronvale.example", "ftp://ftp.bronvale.example/f", true, false},
        Case{"file", std::nullopt, "file:///tmp/x.html", true, false},
        Case{"file", "server.example", "file://server.example/share/x", true, false},
        Case{"ws", "www.bronvale.example", "ws://www.bronvale.example/", true, false}),
    MainNavigationName);

// No memory is kept between calls, so the same outside target is cancelled and opened again on
// every call.
TEST(MainNavigationOpen, OpensEachOutsideNavigationOnce) {
  int calls = 0;
  OpenWithDefault open = [&](const std::string&) -> std::expected<void, std::string> {
    ++calls;
    return {};
  };
  const NavTarget t{"https", "www.bronvale.example", "https://www.bronvale.example/"};
  EXPECT_FALSE(on_main_navigation(t, open));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(on_main_navigation(t, open));
  EXPECT_EQ(calls, 2);
}

// The opener's error neither flips the decision nor causes a retry: the result stays false and the
// opener runs once.
TEST(MainNavigationOpen, FailedOpenStillCancels) {
  int calls = 0;
  OpenWithDefault open = [&](const std::string&) -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected("no handler");
  };
  EXPECT_FALSE(on_main_navigation({"http", "127.0.0.1", "http://127.0.0.1/"}, open));
  EXPECT_EQ(calls, 1);
}

// The match is byte-exact. Upper case, a trailing dot, a prefix without the separating dot and an
// empty host are all refused.
TEST(LocalHost, ExactByteRule) {
  EXPECT_TRUE(is_local_host("localhost"));
  EXPECT_TRUE(is_local_host("app.localhost"));
  EXPECT_FALSE(is_local_host("LOCALHOST"));
  EXPECT_FALSE(is_local_host("localhost."));
  EXPECT_FALSE(is_local_host("mylocalhost"));
  EXPECT_FALSE(is_local_host(""));
}

}  // namespace
}  // namespace tamber::app
