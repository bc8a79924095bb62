/*
 * Pins the permission data the app builds and how it resolves into the shell's access grant.
 * build_manifest_table yields manifests keyed by plugin, each with per-command allow and deny
 * permissions and a default set. resolve_permissions turns references such as
 * "core:window:deny-close" into a shell::AccessTable, using main_window_rule for the rules it
 * creates. The tests check counts and ordering, and that resolving the two default sets reproduces
 * build_access_table exactly. They also check that the compiled grant holds only local main-window
 * rules plus the opener URL scope, and that unknown references fail.
 */
#include "app/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tamber::app {
namespace {

// References to the core and opener default sets; resolving these two must give the compiled
// grant.
const std::vector<std::string_view> kGrant = {kCoreDefaultSet, kOpenerDefaultSet};

// Collects keys in the table's iteration order, which the next test expects to be ascending
// ("core" before "core:app", "opener" last).
std::vector<std::string> keys_of(const ManifestTable& t) {
  std::vector<std::string> keys;
  for (const auto& [k, m] : t) keys.push_back(k);
  return keys;
}

// Every manifest's default set is called "default" with an empty description, and none has extra
// permission sets or a global scope schema.
TEST(AppPermissions, ElevenManifestsInKeyOrder) {
  const ManifestTable t = build_manifest_table();
  EXPECT_EQ(keys_of(t),
            (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview",
                                      "core:window", "opener"}));
  for (const auto& [key, m] : t) {
    ASSERT_TRUE(m.default_set.has_value()) << key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.permission_sets.empty()) << key;
    EXPECT_FALSE(m.global_scope_schema.has_value()) << key;
  }
}

// Worked total: 0+32+8+10+44+16+2+24+36+158+7 = 337 permissions across the eleven manifests.
TEST(AppPermissions, CountsPerManifest) {
  struct Count {
    std::size_t permissions;
    std::size_t defaults;
  };
  // "core" has no permissions of its own; its nine defaults refer to the other manifests' default
  // sets.
  const std::map<std::string, Count> expected = {
      {"core", {0, 9}},           {"core:app", {32, 8}},   {"core:event", {8, 4}},
      {"core:image", {10, 5}},    {"core:menu", {44, 22}}, {"core:path", {16, 8}},
      {"core:resources", {2, 1}}, {"core:tray", {24, 12}}, {"core:webview", {36, 4}},
      {"core:window", {158, 28}}, {"opener", {7, 3}}};
  const ManifestTable t = build_manifest_table();
  std::size_t total = 0;
  for (const auto& [key, m] : t) {
    EXPECT_EQ(m.permissions.size(), expected.at(key).permissions) << key;
    EXPECT_EQ(m.default_set->permissions.size(), expected.at(key).defaults) << key;
    total += m.permissions.size();
  }
  EXPECT_EQ(total, 337u);
}

// The order is the stored one, path first, not alphabetical.
TEST(AppPermissions, CoreGroupRefersToTheNineDefaultSets) {
  const ManifestTable t = build_manifest_table();
  EXPECT_EQ(t.at("core").default_set->permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Every non-core manifest holds one "allow" and one "deny" permission per command, plus scope-only
// permissions, and only opener has one of those.
TEST(AppPermissions, OneAllowingAndOneDenyingPermissionPerCommand) {
  const ManifestTable t = build_manifest_table();
  for (const auto& [key, m] : t) {
    if (key == "core") continue;
    std::set<std::string> allowed, denied;
    bool seen_deny = false;
    std::size_t scoped = 0;
    // Permissions iterate sorted by id, so every allowing or scope-only id must come before the
    // first denying one; seen_deny catches a violation.
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      // Description, version and platforms are all unset.
      EXPECT_FALSE(p.description || p.version || p.platforms) << id;
      if (!p.allowed_commands.empty()) {
        EXPECT_FALSE(seen_deny) << key << ": " << id << " sorts after a denying permission";
        ASSERT_EQ(p.allowed_commands.size(), 1u) << id;
        EXPECT_TRUE(p.denied_commands.empty()) << id;
        // The id must be exactly what allow_permission_id builds from its single command.
        EXPECT_EQ(id, allow_permission_id(p.allowed_commands[0]));
        // insert reports false for a command already seen, so each command is allowed by one
        // permission only.
        EXPECT_TRUE(allowed.insert(p.allowed_commands[0]).second) << id;
        EXPECT_FALSE(p.allowed_scope || p.denied_scope) << id;
      } else if (!p.denied_commands.empty()) {
        seen_deny = true;
        ASSERT_EQ(p.denied_commands.size(), 1u) << id;
        EXPECT_EQ(id, deny_permission_id(p.denied_commands[0]));
        EXPECT_TRUE(denied.insert(p.denied_commands[0]).second) << id;
        EXPECT_FALSE(p.allowed_scope || p.denied_scope) << id;
      } else {
        // Neither commands allowed nor denied: a scope-only permission, which must also sort
        // before any denying one.
        EXPECT_FALSE(seen_deny) << key << ": " << id;
        ++scoped;
      }
    }
    // Every allowed command has a matching denial, and none is denied without being allowed.
    EXPECT_EQ(allowed, denied) << key;
    // For example, core:window has 158 = 2×79, and opener has 7 = 2×3 + 1 scope-only.
    EXPECT_EQ(m.permissions.size(), 2 * allowed.size() + scoped) << key;
    EXPECT_EQ(scoped, key == "opener" ? 1u : 0u) << key;
    // Default sets name allowing permissions (or the scope) only.
    for (const std::string& member : m.default_set->permissions) {
      // A default member must name a permission in the same manifest, so a dangling name fails
      // here.
      ASSERT_TRUE(m.permissions.contains(member)) << key << ": " << member;
      EXPECT_TRUE(m.permissions.at(member).denied_commands.empty()) << member;
    }
  }
}

// Default sets keep their stored order; core:app lists "allow-version" before "allow-name", not
// alphabetically.
TEST(AppPermissions, DefaultSetsKeepTheirStoredOrder) {
  const ManifestTable t = build_manifest_table();
  const auto& window = t.at("core:window").default_set->permissions;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[1], "allow-scale-factor");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(
      t.at("core:app").default_set->permissions,
      (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version",
                                "allow-identifier", "allow-bundle-type", "allow-register-listener",
                                "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(
      t.at("core:event").default_set->permissions,
      (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(t.at("opener").default_set->permissions,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
}

TEST(AppPermissions, OpenerDefaultUrlPermissionCarriesTheFourPatterns) {
  const ManifestTable t = build_manifest_table();
  const ManifestPermission& p = t.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(p.allowed_commands.empty());
  EXPECT_TRUE(p.denied_commands.empty());
  EXPECT_FALSE(p.denied_scope.has_value());
  ASSERT_TRUE(p.allowed_scope.has_value());
  // The exact JSON text is compared, so pattern order and key spelling both matter.
  EXPECT_EQ(nlohmann::json(*p.allowed_scope).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
}

// The relay command must not appear in either spelling, with underscore or hyphen, in any manifest
// key, default member, permission id or command, or in the compiled grant.
TEST(AppPermissions, NoManifestNamesTheRelayCommand) {
  const ManifestTable t = build_manifest_table();
  auto mentions = [](const std::string& s) {
    return s.find("kv_fetch") != std::string::npos || s.find("kv-fetch") != std::string::npos;
  };
  for (const auto& [key, m] : t) {
    EXPECT_FALSE(mentions(key));
    for (const std::string& member : m.default_set->permissions) EXPECT_FALSE(mentions(member));
    for (const auto& [id, p] : m.permissions) {
      EXPECT_FALSE(mentions(id));
      for (const auto& c : p.allowed_commands) EXPECT_FALSE(mentions(c));
      for (const auto& c : p.denied_commands) EXPECT_FALSE(mentions(c));
    }
  }
  const shell::AccessTable grant = build_access_table();
  for (const auto& [name, rules] : grant.allowed_commands) EXPECT_FALSE(mentions(name));
}

// Resolving the two default sets must reproduce the hand-built access table exactly.
TEST(AppPermissions, ResolvingTheTwoDefaultSetsGivesTheCompiledGrant) {
  const ManifestTable t = build_manifest_table();
  auto resolved = resolve_permissions(t, kGrant, main_window_rule());
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const shell::AccessTable compiled = build_access_table();
  EXPECT_TRUE(*resolved == compiled);
  // Equality alone gives no detail on failure; comparing the sizes prints both counts.
  EXPECT_EQ(resolved->allowed_commands.size(), compiled.allowed_commands.size());
}

// 94 comes from the ten plugin default sets (95 members) minus opener's scope-only
// "allow-default-urls", which grants no command.
TEST(AppPermissions, CompiledGrantHolds94LocalMainWindowRules) {
  const shell::AccessTable grant = build_access_table();
  EXPECT_FALSE(grant.has_app_manifest);
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  ASSERT_EQ(grant.allowed_commands.size(), 94u);
  std::map<std::string, int> per_plugin;
  const shell::AccessRule rule = main_window_rule();
  for (const auto& [name, rules] : grant.allowed_commands) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    // Takes the plugin part of the name: for "plugin:menu|new", '|' is at index 11, so substr(7,
    // 4) gives "menu".
    per_plugin[name.substr(7, name.find('|') - 7)]++;
    ASSERT_EQ(rules.size(), 1u) << name;
    EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(rules[0].origin));
    ASSERT_EQ(rules[0].windows.size(), 1u);
    EXPECT_EQ(rules[0].windows[0].text(), "main");
    EXPECT_TRUE(rules[0].webviews.empty());
    EXPECT_FALSE(rules[0].scope_id.has_value());
  }
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"opener", 2},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 12},
                                                    {"webview", 4},
                                                    {"window", 28}}));
  // Names shared by plugins count once per plugin.
  for (const char* name :
       {"plugin:image|new", "plugin:menu|new", "plugin:tray|new", "plugin:menu|set_icon",
        "plugin:tray|set_icon", "plugin:menu|is_enabled", "plugin:window|is_enabled",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir", "plugin:window|inner_size",
        "plugin:app|shell_version"}) {
    EXPECT_TRUE(grant.allowed_commands.contains(name)) << name;
  }
  // Commands outside the default sets, and the relay command, must stay out of the grant.
  for (const char* name :
       {"plugin:opener|open_path", "plugin:window|close", "plugin:window|set_title",
        "plugin:window|create", "plugin:app|exit", "plugin:webview|create_webview", "kv_fetch"}) {
    EXPECT_FALSE(grant.allowed_commands.contains(name)) << name;
  }
  // The only global scope is opener's URL allow-list, with no deny entries.
  ASSERT_EQ(grant.global_scopes.size(), 1u);
  const shell::Scope& opener = grant.global_scopes.at("opener");
  EXPECT_EQ(nlohmann::json(opener.allow).dump(),
            R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
  EXPECT_TRUE(opener.deny.empty());
}

// For each command listed in a plugin's others, the manifest still offers an allow permission, but
// the grant leaves the command out, because only the default sets are compiled.
TEST(AppPermissions, OpenPathAndOtherNonDefaultCommandsStayOutsideTheGrant) {
  const ManifestTable t = build_manifest_table();
  EXPECT_TRUE(t.at("opener").permissions.contains("allow-open-path"));
  EXPECT_TRUE(t.at("opener").permissions.contains("deny-open-path"));
  const shell::AccessTable grant = build_access_table();
  for (const PluginCommands& p : plugin_commands()) {
    for (std::string_view c : p.others) {
      EXPECT_FALSE(grant.allowed_commands.contains(shell::plugin_command_name(p.plugin, c))) << c;
      EXPECT_TRUE(t.at(std::string(p.manifest_key)).permissions.contains(allow_permission_id(c)));
    }
  }
}

// References take the form "<manifest key>:<permission id>"; a denying permission lands in
// denied_commands rather than allowed_commands.
TEST(AppPermissions, ResolutionFindsDenialsAndReportsUnknownReferences) {
  const ManifestTable t = build_manifest_table();
  const std::vector<std::string_view> refs = {"core:window:deny-close", "opener:allow-open-path"};
  auto r = resolve_permissions(t, refs, main_window_rule());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->denied_commands.contains("plugin:window|close"));
  EXPECT_TRUE(r->allowed_commands.contains("plugin:opener|open_path"));
  // The deny reference adds no allowed command, so open_path is the only one.
  EXPECT_EQ(r->allowed_commands.size(), 1u);

  // An unknown manifest, an unknown permission and a bare "default" without a key each make the
  // whole resolution fail.
  for (std::string_view bad : {"nosuch:default", "core:window:allow-nothing", "default"}) {
    const std::vector<std::string_view> one = {bad};
    EXPECT_FALSE(resolve_permissions(t, one, main_window_rule()).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tamber::app
