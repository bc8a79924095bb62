// The permission manifests of the guarded plugins and the main window's grant, both made
// from one table of commands.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"

namespace tamber::app {

struct ManifestPermission {
  std::string identifier;
  std::optional<std::string> description;
  std::optional<std::uint64_t> version;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<shell::ScopeValue>> allowed_scope;
  std::optional<std::vector<shell::ScopeValue>> denied_scope;
  std::optional<std::vector<std::uint8_t>> platforms;
  friend bool operator==(const ManifestPermission&, const ManifestPermission&) = default;
};

// Members name a permission of the same manifest or, as "{manifest key}:{set}", a set of
// another manifest.
struct ManifestPermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
  friend bool operator==(const ManifestPermissionSet&, const ManifestPermissionSet&) = default;
};

struct PermissionManifest {
  std::optional<ManifestPermissionSet> default_set;
  std::map<std::string, ManifestPermission> permissions;
  std::map<std::string, ManifestPermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Keys: "core" for the core group, "core:{plugin}" for a core plugin, "opener".
using ManifestTable = std::map<std::string, PermissionManifest>;

// One plugin's commands: those its default set allows, in the set's order, and the rest.
struct PluginCommands {
  std::string_view manifest_key;
  std::string_view plugin;
  std::vector<std::string_view> granted;
  std::vector<std::string_view> others;
  // A permission that grants no command but carries URL patterns as the plugin's scope.
  std::string_view scope_permission;
  std::vector<std::string_view> scope_urls;
};

// The core plugins in the order of the core group's default set, then the opener.
const std::vector<PluginCommands>& plugin_commands();

// The window the capability applies to.
inline constexpr std::string_view kMainWindowPattern = "main";
// The capability's two permission references.
inline constexpr std::string_view kCoreDefaultSet = "core:default";
inline constexpr std::string_view kOpenerDefaultSet = "opener:default";

std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

ManifestTable build_manifest_table();

// The main window's grant, made directly from the command table.
shell::AccessTable build_access_table();

// Resolves permission or set references ("{manifest key}:{identifier}") against the
// manifests, giving each granted command the rule `rule`.
std::expected<shell::AccessTable, std::string> resolve_permissions(
    const ManifestTable& manifests, std::span<const std::string_view> references,
    const shell::AccessRule& rule);

// The rule of every grant here: local pages of the window "main".
shell::AccessRule main_window_rule();

}  // namespace tamber::app
