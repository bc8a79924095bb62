/*
 * Turns one command table into the permission model in two ways. build_manifest_table gives every
 * plugin an allow- and a deny- permission for each command, and a default set of the granted
 * allows plus any scope permission. It also adds a "core" manifest whose default set names each
 * core plugin's default set. resolve_permissions walks references through those manifests with
 * Resolver, visiting each key and id once, and gathers allowed and denied commands and scopes
 * under one rule. build_access_table builds the default grant straight from the table, using the
 * rule from main_window_rule.
 */
#include "app/permissions.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace tamber::app {

// The function-local static is built on the first call and lives for the rest of the program. Its
// order is the order of the members of the core default set (via build_manifest_table) and the
// order in which each plugin's default allows are listed.
const std::vector<PluginCommands>& plugin_commands() {
  static const std::vector<PluginCommands> table = {
      {.manifest_key = "core:path",
       .plugin = "path",
       .granted = {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                   "basename", "is_absolute"},
       .others = {},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:event",
       .plugin = "event",
       .granted = {"listen", "unlisten", "emit", "emit_to"},
       .others = {},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:window",
       .plugin = "window",
       .granted = {"get_all_windows",    "scale_factor",
                   "inner_position",     "outer_position",
                   "inner_size",         "outer_size",
                   "is_fullscreen",      "is_minimized",
                   "is_maximized",       "is_focused",
                   "is_decorated",       "is_resizable",
                   "is_maximizable",     "is_minimizable",
                   "is_closable",        "is_visible",
                   "is_enabled",         "title",
                   "current_monitor",    "primary_monitor",
                   "monitor_from_point", "available_monitors",
                   "cursor_position",    "theme",
                   "is_always_on_top",   "activity_name",
                   "scene_identifier",   "internal_toggle_maximize"},
       .others = {"center",
                  "close",
                  "create",
                  "destroy",
                  "hide",
                  "maximize",
                  "minimize",
                  "request_user_attention",
                  "set_always_on_bottom",
                  "set_always_on_top",
                  "set_background_color",
                  "set_badge_count",
                  "set_badge_label",
                  "set_closable",
                  "set_content_protected",
                  "set_cursor_grab",
                  "set_cursor_icon",
                  "set_cursor_position",
                  "set_cursor_visible",
                  "set_decorations",
                  "set_effects",
                  "set_enabled",
                  "set_focus",
                  "set_focusable",
                  "set_fullscreen",
                  "set_fullscreen_on_monitor",
                  "set_icon",
                  "set_ignore_cursor_events",
                  "set_max_size",
                  "set_maximizable",
                  "set_min_size",
                  "set_minimizable",
                  "set_overlay_icon",
                  "set_position",
                  "set_progress_bar",
                  "set_resizable",
                  "set_shadow",
                  "set_simple_fullscreen",
                  "set_size",
                  "set_size_constraints",
                  "set_skip_taskbar",
                  "set_theme",
                  "set_title",
                  "set_title_bar_style",
                  "set_visible_on_all_workspaces",
                  "show",
                  "start_dragging",
                  "start_resize_dragging",
                  "toggle_maximize",
                  "unmaximize",
                  "unminimize"},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:webview",
       .plugin = "webview",
       .granted = {"get_all_webviews", "webview_position", "webview_size",
                   "internal_toggle_devtools"},
       .others = {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
                  "reparent", "set_webview_auto_resize", "set_webview_background_color",
                  "set_webview_focus", "set_webview_position", "set_webview_size",
                  "set_webview_zoom", "webview_close", "webview_hide", "webview_show"},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:app",
       .plugin = "app",
       .granted = {"version", "name", "shell_version", "identifier", "bundle_type",
                   "register_listener", "remove_listener", "supports_multiple_windows"},
       .others = {"app_hide", "app_show", "default_window_icon", "exit",
                  "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
                  "set_dock_visibility"},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:image",
       .plugin = "image",
       .granted = {"new", "from_bytes", "from_path", "rgba", "size"},
       .others = {},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:resources",
       .plugin = "resources",
       .granted = {"close"},
       .others = {},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:menu",
       .plugin = "menu",
       .granted = {"new",
                   "append",
                   "prepend",
                   "insert",
                   "remove",
                   "remove_at",
                   "items",
                   "get",
                   "popup",
                   "create_default",
                   "set_as_app_menu",
                   "set_as_window_menu",
                   "text",
                   "set_text",
                   "is_enabled",
                   "set_enabled",
                   "set_accelerator",
                   "set_as_windows_menu_for_nsapp",
                   "set_as_help_menu_for_nsapp",
                   "is_checked",
                   "set_checked",
                   "set_icon"},
       .others = {},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "core:tray",
       .plugin = "tray",
       .granted = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                   "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                   "set_icon_with_as_template", "set_show_menu_on_left_click"},
       .others = {},
       .scope_permission = {},
       .scope_urls = {}},
      {.manifest_key = "opener",
       .plugin = "opener",
       .granted = {"open_url", "reveal_item_in_dir"},
       .others = {"open_path"},
       .scope_permission = "allow-default-urls",
       .scope_urls = {"mailto:*", "tel:*", "http://*", "https://*"}},
  };
  return table;
}

namespace {

constexpr std::string_view kCoreGroup = "core";
constexpr std::string_view kDefaultSet = "default";

// Appends `command` to `prefix` with every '_' turned into '-'. For example, "allow-" with
// "set_always_on_top" gives "allow-set-always-on-top". Other characters are copied unchanged.
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// Strips a leading "core:" from a manifest key, so "core:window" gives "window". A key without
// that prefix, such as "opener", is returned whole. The result is used as the plugin name for
// command names and scopes, and it matches PluginCommands::plugin for every row of the table.
std::string plugin_of(std::string_view manifest_key) {
  const std::string group_prefix = std::string(kCoreGroup) + ":";
  if (manifest_key.starts_with(group_prefix)) {
    return std::string(manifest_key.substr(group_prefix.size()));
  }
  return std::string(manifest_key);
}

// Builds one scope value for each URL pattern, in the table's order, with the pattern stored under
// "url". A plugin without patterns gets an empty vector.
std::vector<shell::ScopeValue> url_scope(const PluginCommands& p) {
  std::vector<shell::ScopeValue> values;
  for (std::string_view url : p.scope_urls) {
    values.push_back(shell::ScopeValue{{"url", std::string(url)}});
  }
  return values;
}

// Used for conditions that constant data should make impossible. It prints the message and aborts
// at once, with no unwinding and no error value.
[[noreturn]] void broken_invariant(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Walks references to sets and permissions, collecting their grants into one table.
class Resolver {
 public:
  // Only references are kept, so `manifests` and `rule` must outlive the resolver. `seen_`
  // persists across calls, so several top-level references share one visited set.
  Resolver(const ManifestTable& manifests, const shell::AccessRule& rule)
      : manifests_(manifests), rule_(rule) {}

  // Splits at the last colon, so "core:window:default" gives key "core:window" and id "default". A
  // reference without a colon takes `context` as its key; that context is the manifest of the set
  // being expanded. At the top level the context is empty, so an unqualified reference is an
  // error.
  std::expected<void, std::string> reference(std::string_view ref, std::string_view context) {
    std::string key, id;
    if (const std::size_t colon = ref.rfind(':'); colon != std::string_view::npos) {
      key = std::string(ref.substr(0, colon));
      id = std::string(ref.substr(colon + 1));
    } else if (!context.empty()) {
      key = std::string(context);
      id = std::string(ref);
    } else {
      return std::unexpected("unqualified permission reference " + std::string(ref));
    }
    // Key and id are joined with a separator byte before the insert. A pair seen before returns
    // success without adding anything again. This keeps sets that are reached twice from
    // duplicating grants, and it stops sets that refer to each other from recursing forever.
    if (!seen_.insert(key + "\x1f" + id).second) return {};
    const auto m = manifests_.find(key);
    if (m == manifests_.end()) return std::unexpected("unknown manifest " + key);
    const PermissionManifest& manifest = m->second;

    const ManifestPermissionSet* set = nullptr;
    // "default" means the manifest's default_set only when one exists. Otherwise the id is looked
    // up among the named sets. A set is tried before a permission, so a set and a permission with
    // the same id resolve to the set.
    if (id == kDefaultSet && manifest.default_set) {
      set = &*manifest.default_set;
    } else if (auto s = manifest.permission_sets.find(id); s != manifest.permission_sets.end()) {
      set = &s->second;
    }
    if (set != nullptr) {
      // Members are resolved with this manifest's key as the context, so bare ids point into the
      // same manifest. The first failing member ends the walk and its error is returned unchanged.
      for (const std::string& member : set->permissions) {
        if (auto ok = reference(member, key); !ok) return ok;
      }
      return {};
    }
    const auto p = manifest.permissions.find(id);
    if (p == manifest.permissions.end()) {
      return std::unexpected("unknown permission " + key + ":" + id);
    }
    add(plugin_of(key), p->second);
    return {};
  }

  // Moves the collected table out. Calling it again, or calling reference afterwards, starts from
  // whatever the moved-from table holds.
  shell::AccessTable take() { return std::move(table_); }

 private:
  // A command gets the rule only when its list is still empty. Granting the same command through
  // several permissions therefore leaves exactly one rule, since rule_ never changes. Allowed and
  // denied entries are recorded independently of each other.
  void add(const std::string& plugin, const ManifestPermission& perm) {
    for (const std::string& c : perm.allowed_commands) {
      auto& rules = table_.allowed_commands[shell::plugin_command_name(plugin, c)];
      if (rules.empty()) rules.push_back(rule_);
    }
    for (const std::string& c : perm.denied_commands) {
      auto& rules = table_.denied_commands[shell::plugin_command_name(plugin, c)];
      if (rules.empty()) rules.push_back(rule_);
    }
    // A global_scopes entry is created only for a permission that carries a scope. Allow and deny
    // values are appended after values from earlier permissions of the same plugin.
    if (perm.allowed_scope || perm.denied_scope) {
      shell::Scope& scope = table_.global_scopes[plugin];
      if (perm.allowed_scope) {
        scope.allow.insert(scope.allow.end(), perm.allowed_scope->begin(),
                           perm.allowed_scope->end());
      }
      if (perm.denied_scope) {
        scope.deny.insert(scope.deny.end(), perm.denied_scope->begin(), perm.denied_scope->end());
      }
    }
  }

  const ManifestTable& manifests_;
  const shell::AccessRule& rule_;
  std::set<std::string> seen_;
  shell::AccessTable table_;
};

}  // namespace

std::string allow_permission_id(std::string_view command) {
  return permission_id("allow-", command);
}
std::string deny_permission_id(std::string_view command) {
  return permission_id("deny-", command);
}

// Builds the "core" manifest first and then one manifest per table row. The rows' keys differ from
// "core", so the later inserts never overwrite it.
ManifestTable build_manifest_table() {
  ManifestTable table;

  PermissionManifest core;
  // The members become "core:path:default", "core:event:default" and so on, in table order. The
  // opener row is left out because its key lacks the "core:" prefix.
  core.default_set = ManifestPermissionSet{std::string(kDefaultSet), "", {}};
  for (const PluginCommands& p : plugin_commands()) {
    if (p.manifest_key.starts_with(std::string(kCoreGroup) + ":")) {
      core.default_set->permissions.push_back(std::string(p.manifest_key) + ":" +
                                              std::string(kDefaultSet));
    }
  }
  table.insert_or_assign(std::string(kCoreGroup), std::move(core));

  for (const PluginCommands& p : plugin_commands()) {
    PermissionManifest m;
    // Every command gets both an allow and a deny permission, keyed by id. Only the `granted`
    // commands are also listed in the default set, in their table order. For example, window's
    // "center" has allow-center and deny-center but is not allowed by default.
    ManifestPermissionSet defaults{std::string(kDefaultSet), "", {}};
    auto add_command = [&](std::string_view command) {
      ManifestPermission allow;
      allow.identifier = allow_permission_id(command);
      allow.allowed_commands = {std::string(command)};
      ManifestPermission deny;
      deny.identifier = deny_permission_id(command);
      deny.denied_commands = {std::string(command)};
      m.permissions.insert_or_assign(allow.identifier, std::move(allow));
      m.permissions.insert_or_assign(deny.identifier, std::move(deny));
    };
    for (std::string_view c : p.granted) {
      add_command(c);
      defaults.permissions.push_back(allow_permission_id(c));
    }
    for (std::string_view c : p.others) add_command(c);
    // The scope permission grants no command and only carries the URL patterns as allowed scope.
    // It is added to the default set after all command allows, so resolving opener:default yields
    // the patterns as the opener's global scope.
    if (!p.scope_permission.empty()) {
      ManifestPermission scoped;
      scoped.identifier = std::string(p.scope_permission);
      scoped.allowed_scope = url_scope(p);
      m.permissions.insert_or_assign(scoped.identifier, std::move(scoped));
      defaults.permissions.push_back(std::string(p.scope_permission));
    }
    m.default_set = std::move(defaults);
    table.insert_or_assign(std::string(p.manifest_key), std::move(m));
  }
  return table;
}

// The pattern is a constant, so a failed compile is treated as a broken invariant and ends the
// process. The rule allows local origins in windows matching "main", names no webviews and sets no
// scope id.
shell::AccessRule main_window_rule() {
  auto pattern = shell::GlobPattern::compile(kMainWindowPattern);
  if (!pattern) broken_invariant("window pattern: " + pattern.error());
  return shell::AccessRule{.origin = shell::LocalOrigin{},
                           .windows = {std::move(*pattern)},
                           .webviews = {},
                           .scope_id = std::nullopt};
}

// Mirrors what the default sets grant, without building manifests. Each granted command maps to a
// vector holding the single main-window rule. Commands from `others` and all denials are absent. A
// plugin gets a global scope only when its row lists URL patterns.
shell::AccessTable build_access_table() {
  shell::AccessTable table;
  const shell::AccessRule rule = main_window_rule();
  for (const PluginCommands& p : plugin_commands()) {
    for (std::string_view c : p.granted) {
      table.allowed_commands.insert_or_assign(shell::plugin_command_name(p.plugin, c),
                                              std::vector<shell::AccessRule>{rule});
    }
    if (!p.scope_urls.empty()) {
      table.global_scopes.insert_or_assign(std::string(p.plugin), shell::Scope{url_scope(p), {}});
    }
  }
  // Set explicitly rather than left to the member's default.
  table.has_app_manifest = false;
  return table;
}

// References are resolved in order with an empty context, so each must be qualified. The first
// failure returns its message and discards any partial table. Because one Resolver is shared,
// overlapping references such as a set and one of its members expand only once.
std::expected<shell::AccessTable, std::string> resolve_permissions(
    const ManifestTable& manifests, std::span<const std::string_view> references,
    const shell::AccessRule& rule) {
  Resolver resolver(manifests, rule);
  for (std::string_view ref : references) {
    if (auto ok = resolver.reference(ref, ""); !ok) return std::unexpected(ok.error());
  }
  return resolver.take();
}

}  // namespace tamber::app
