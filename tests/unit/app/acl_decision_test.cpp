/*
 * Checks the access decisions the shell makes, using the application's table from
 * app::build_access_table and small tables built in place. Verdicts from check_invoke go through
 * describe, which turns each into one line of text, so every expectation is a string comparison.
 * Further tests cover resolve_access, origin_from_header and check_open_url_scope, including how
 * deny entries and program names in the opener scope act.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/permissions.hpp"
#include "case_name.hpp"
#include "shell/acl.hpp"

namespace tamber::shell {
namespace {

// Origin takes the local flag, then the URL; kLocal's URL is the text the origin test uses as the
// content origin.
const Origin kLocal{true, "tamber://localhost"};
const Origin kRemote{false, "http://localhost:8123"};

// The plugins the application registers: the core ones but tray, the channel, the opener.
bool registered(std::string_view plugin) {
  // The registry handed to check_invoke; tray is left out, so local tray calls reach "plugin tray
  // not found".
  for (std::string_view p : {"path", "event", "window", "webview", "app", "resources", "image",
                             "menu", "channel", "opener"}) {
    if (p == plugin) return true;
  }
  return false;
}

std::string describe(const Verdict& v) {
  // Any verdict that is neither RunPlugin nor RunAppCommand is read as Refused.
  if (auto* r = std::get_if<RunPlugin>(&v)) return "run " + r->plugin + " " + r->command;
  if (std::holds_alternative<RunAppCommand>(v)) return "app";
  return "refused: " + std::get<Refused>(v).text;
}

// window serves as both the window and the webview label; expected is the describe text the
// verdict must produce.
struct Case {
  const char* command;
  const char* window;
  bool local;
  const char* expected;
};

class AclDecision : public ::testing::TestWithParam<Case> {};

TEST_P(AclDecision, OfTheMainWindowsGrant) {
  // Static, so the table is built once and shared by every parameter case.
  static const AccessTable table = app::build_access_table();
  const Case& c = GetParam();
  const Verdict v =
      check_invoke(table, c.command, c.window, c.window, c.local ? kLocal : kRemote, registered);
  EXPECT_EQ(describe(v), c.expected) << c.command << " from " << c.window;
}

std::string AclDecisionName(const ::testing::TestParamInfo<Case>& info) {
  const auto& p = info.param;
  // The name joins the index with "<command> from <window> local|remote", so a failure shows which
  // call it was.
  return tamber::testing::case_name(
      info.index, std::string(p.command) + " from " + p.window + (p.local ? " local" : " remote"));
}

// The cases expect window labels to match exactly, so "Main", "main2" and "" are refused. Remote
// pages are refused everything except plugin:channel|fetch, which is also allowed from another
// window. App commands, even unknown names, run locally. Tray is refused as not found locally but
// by the ACL remotely. An unknown plugin, or a command without "|", is refused by the ACL.
INSTANTIATE_TEST_SUITE_P(
    AclCases, AclDecision,
    ::testing::Values(
        Case{"plugin:window|inner_size", "main", true, "run window inner_size"},
        Case{"plugin:window|title", "main", true, "run window title"},
        Case{"plugin:app|version", "main", true, "run app version"},
        Case{"plugin:window|close", "main", true,
             "refused: Command plugin:window|close not allowed by ACL"},
        Case{"plugin:window|set_title", "main", true,
             "refused: Command plugin:window|set_title not allowed by ACL"},
        Case{"plugin:opener|open_url", "main", true, "run opener open_url"},
        Case{"plugin:opener|reveal_item_in_dir", "main", true, "run opener reveal_item_in_dir"},
        Case{"plugin:opener|open_path", "main", true,
             "refused: Command plugin:opener|open_path not allowed by ACL"},
        Case{"plugin:tray|new", "main", true, "refused: plugin tray not found"},
        Case{"plugin:tray|set_tooltip", "main", true, "refused: plugin tray not found"},
        Case{"plugin:tray|new", "main", false,
             "refused: Command plugin:tray|new not allowed by ACL"},
        Case{"plugin:nosuch|thing", "main", true,
             "refused: Command plugin:nosuch|thing not allowed by ACL"},
        Case{"plugin:window", "main", true, "refused: Command plugin:window not allowed by ACL"},
        Case{"kv_fetch", "main", true, "app"}, Case{"no_such_command", "main", true, "app"},
        Case{"kv_fetch", "main", false, "refused: Command kv_fetch not allowed by ACL"},
        Case{"plugin:window|inner_size", "main", false,
             "refused: Command plugin:window|inner_size not allowed by ACL"},
        Case{"plugin:opener|open_url", "main", false,
             "refused: Command plugin:opener|open_url not allowed by ACL"},
        Case{"plugin:window|inner_size", "Main", true,
             "refused: Command plugin:window|inner_size not allowed by ACL"},
        Case{"plugin:window|inner_size", "main2", true,
             "refused: Command plugin:window|inner_size not allowed by ACL"},
        Case{"plugin:window|inner_size", "", true,
             "refused: Command plugin:window|inner_size not allowed by ACL"},
        Case{"plugin:channel|fetch", "main", true, "run channel fetch"},
        Case{"plugin:channel|fetch", "other", false, "run channel fetch"},
        Case{"plugin:channel|other", "main", true,
             "refused: Command plugin:channel|other not allowed by ACL"}),
    AclDecisionName);

// A rule grants when the webview label matches its webview pattern even though the window label
// misses its window pattern; with neither matching it refuses.
TEST(AclDecisionRule, WebviewPatternGrantsWhenWindowDiffers) {
  AccessTable table;
  AccessRule rule{.origin = LocalOrigin{},
                  .windows = {*GlobPattern::compile("main")},
                  .webviews = {*GlobPattern::compile("view-*")},
                  .scope_id = std::nullopt};
  table.allowed_commands["plugin:window|title"] = {rule};
  EXPECT_EQ(
      describe(check_invoke(table, "plugin:window|title", "other", "view-1", kLocal, registered)),
      "run window title");
  EXPECT_EQ(
      describe(check_invoke(table, "plugin:window|title", "other", "other", kLocal, registered)),
      "refused: Command plugin:window|title not allowed by ACL");
}

// The page URL is matched against the rule's glob; one rule grants both a plugin command and an
// app command, and the app command gives the app verdict.
TEST(AclDecisionRule, RemoteRuleMatchesThePagesAddress) {
  AccessTable table;
  AccessRule rule{.origin = RemoteOrigin{*GlobPattern::compile("https://*.example.test/*")},
                  .windows = {*GlobPattern::compile("main")},
                  .webviews = {},
                  .scope_id = std::nullopt};
  table.allowed_commands["plugin:app|name"] = {rule};
  table.allowed_commands["kv_fetch"] = {rule};
  const Origin good{false, "https://a.example.test/page"};
  const Origin bad{false, "https://example.org/page"};
  EXPECT_EQ(describe(check_invoke(table, "plugin:app|name", "main", "main", good, registered)),
            "run app name");
  EXPECT_EQ(describe(check_invoke(table, "kv_fetch", "main", "main", good, registered)), "app");
  EXPECT_EQ(describe(check_invoke(table, "plugin:app|name", "main", "main", bad, registered)),
            "refused: Command plugin:app|name not allowed by ACL");
  // A remote rule never grants a local page.
  EXPECT_EQ(describe(check_invoke(table, "plugin:app|name", "main", "main", kLocal, registered)),
            "refused: Command plugin:app|name not allowed by ACL");
}

// A deny entry overrides the allow entry only when its origin matches the caller's; the app's main
// window rule covers the local main page.
TEST(AclDecisionRule, DenialWinsForMatchingOriginOnly) {
  AccessTable table = app::build_access_table();
  table.denied_commands["plugin:window|title"] = {app::main_window_rule()};
  EXPECT_EQ(
      describe(check_invoke(table, "plugin:window|title", "main", "main", kLocal, registered)),
      "refused: Command plugin:window|title not allowed by ACL");
  // A denial for remote pages leaves local ones alone.
  table.denied_commands["plugin:window|title"] = {
      AccessRule{.origin = RemoteOrigin{*GlobPattern::compile("*")},
                 .windows = {*GlobPattern::compile("*")},
                 .webviews = {},
                 .scope_id = std::nullopt}};
  EXPECT_EQ(
      describe(check_invoke(table, "plugin:window|title", "main", "main", kLocal, registered)),
      "run window title");
}

// With has_app_manifest set, an app command that ran without it is refused until allowed_commands
// lists it.
TEST(AclDecisionRule, AppManifestMakesAppCommandsNeedAGrant) {
  AccessTable table = app::build_access_table();
  table.has_app_manifest = true;
  EXPECT_EQ(describe(check_invoke(table, "kv_fetch", "main", "main", kLocal, registered)),
            "refused: Command kv_fetch not allowed by ACL");
  table.allowed_commands["kv_fetch"] = {app::main_window_rule()};
  EXPECT_EQ(describe(check_invoke(table, "kv_fetch", "main", "main", kLocal, registered)), "app");
}

// resolve_access returns pointers to the granting entries inside allowed_commands, so the check
// compares addresses; an ungranted app command and a remote origin get none.
TEST(AclDecisionRule, ResolveAccessListsTheGrantingRules) {
  const AccessTable table = app::build_access_table();
  const auto grant = table.resolve_access("plugin:window|inner_size", "main", "main", kLocal);
  ASSERT_EQ(grant.size(), 1u);
  EXPECT_EQ(grant[0], &table.allowed_commands.at("plugin:window|inner_size")[0]);
  EXPECT_TRUE(table.resolve_access("kv_fetch", "main", "main", kLocal).empty());
  EXPECT_TRUE(table.resolve_access("plugin:window|inner_size", "main", "main", kRemote).empty());
}

// Only exact equality with the content origin makes a page local: a port, an upper-case scheme, a
// trailing slash, "null" or an empty header do not, and url keeps the header text.
TEST(AclOrigin, LocalExactlyForTheContentOrigin) {
  const std::string_view content = "tamber://localhost";
  EXPECT_TRUE(origin_from_header("tamber://localhost", content).local);
  for (std::string_view other : {"tamber://localhost:1", "TAMBER://localhost", "http://localhost",
                                 "tamber://localhost/", "null", ""}) {
    const Origin o = origin_from_header(other, content);
    EXPECT_FALSE(o.local) << other;
    EXPECT_EQ(o.url, other);
  }
  // With no Origin header the page is not local.
  EXPECT_FALSE(origin_from_header(std::nullopt, content).local);
}

struct UrlCase {
  const char* url;
  const char* program;  // nullptr: none named
  const char* error;    // nullptr: allowed
};

class AclOpenerScope : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AclOpenerScope, OfTheMainWindowsGrant) {
  static const AccessTable table = app::build_access_table();
  const UrlCase& c = GetParam();
  std::optional<std::string_view> program;
  if (c.program) program = c.program;
  // program stays empty when the case names none, so check_open_url_scope gets std::nullopt.
  const auto r = check_open_url_scope(table, c.url, program);
  if (c.error == nullptr) {
    // The streamed message is built only when the check fails, that is when r holds an error, so
    // r.error() is reached only then.
    EXPECT_TRUE(r.has_value()) << c.url << ": " << r.error();
  } else {
    ASSERT_FALSE(r.has_value()) << c.url;
    EXPECT_EQ(r.error(), c.error);
  }
}

std::string AclOpenerScopeName(const ::testing::TestParamInfo<UrlCase>& info) {
  const auto& p = info.param;
  return tamber::testing::case_name(
      info.index, std::string(p.url) + (p.program ? std::string(" with ") + p.program : ""));
}

// With the app's table, https and http URLs with "//", mailto and tel are allowed. Other schemes,
// an upper-case scheme, "https:" without slashes and the empty string are refused. Naming a
// program is refused too, and the error then ends in " with <program>".
INSTANTIATE_TEST_SUITE_P(
    AclCases, AclOpenerScope,
    ::testing::Values(
        UrlCase{"https://example.com/a?b#c", nullptr, nullptr},
        UrlCase{"http://example.com", nullptr, nullptr},
        UrlCase{"mailto:someone@example.com", nullptr, nullptr},
        UrlCase{"tel:+4930123", nullptr, nullptr},
        UrlCase{"ftp://example.com/f", nullptr, "Not allowed to open url ftp://example.com/f"},
        UrlCase{"file:///etc/passwd", nullptr, "Not allowed to open url file:///etc/passwd"},
        UrlCase{"HTTPS://example.com", nullptr, "Not allowed to open url HTTPS://example.com"},
        UrlCase{"https:example.com", nullptr, "Not allowed to open url https:example.com"},
        UrlCase{"javascript:alert(1)", nullptr, "Not allowed to open url javascript:alert(1)"},
        UrlCase{"", nullptr, "Not allowed to open url "},
        UrlCase{"https://example.com", "firefox",
                "Not allowed to open url https://example.com with firefox"}),
    AclOpenerScopeName);

// A deny entry in the opener's global scope blocks matching URLs while other https URLs stay
// allowed; a table with no opener scope refuses with the usual text.
TEST(AclOpenerScopeRule, DenyEntryWinsAndMissingScopeRefuses) {
  AccessTable table = app::build_access_table();
  table.global_scopes["opener"].deny.push_back(ScopeValue{{"url", "https://blocked.test/*"}});
  EXPECT_FALSE(check_open_url_scope(table, "https://blocked.test/x", std::nullopt).has_value());
  EXPECT_TRUE(check_open_url_scope(table, "https://open.test/x", std::nullopt).has_value());

  AccessTable empty;
  const auto r = check_open_url_scope(empty, "https://open.test/x", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Not allowed to open url https://open.test/x");
}

// An allow entry that names a program matches only calls naming that program; another program, or
// none, is refused.
TEST(AclOpenerScopeRule, EntryNamingAProgramAdmitsOnlyThatProgram) {
  AccessTable table;
  table.global_scopes["opener"].allow.push_back(
      ScopeValue{{"url", "https://*"}, {"program", "firefox"}});
  EXPECT_TRUE(check_open_url_scope(table, "https://a", "firefox").has_value());
  EXPECT_FALSE(check_open_url_scope(table, "https://a", "chromium").has_value());
  EXPECT_FALSE(check_open_url_scope(table, "https://a", std::nullopt).has_value());
}

}  // namespace
}  // namespace tamber::shell
