/*
 * Turns the access table into answers for the bridge. check_invoke asks
 * AccessTable::resolve_access for the rules that grant a full command. A denial whose origin
 * matches outweighs every allow rule. It then uses the command's prefix to decide whether the
 * command is an application or plugin command, and whether it needs a grant. check_open_url_scope
 * reads the global scope "opener" the same way, trying deny entries before allow entries, and
 * refuses when no scope or entry admits the address. Rules match callers through the Origin that
 * origin_from_header builds from the request's Origin header.
 */
#include "shell/acl.hpp"

namespace tamber::shell {
namespace {

// True when at least one pattern matches; an empty list matches nothing.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  for (const GlobPattern& p : patterns) {
    if (p.matches(text)) return true;
  }
  return false;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// An opener scope entry: {"url": pattern} with an optional "program" it is limited to.
bool scope_entry_matches(const ScopeValue& entry, std::string_view url,
                         std::optional<std::string_view> program, bool for_deny) {
  if (!entry.is_object()) return false;
  const auto u = entry.find("url");
  if (u == entry.end() || !u->is_string()) return false;
  auto pattern = GlobPattern::compile(u->get_ref<const std::string&>());
  // A pattern that fails to compile matches no address.
  if (!pattern || !pattern->matches(url)) return false;
  const auto p = entry.find("program");
  if (p == entry.end()) {
    // An allow entry without a program admits only calls that name none; a deny entry
    // without one refuses the address whatever the program.
    return for_deny || !program.has_value();
  }
  // An entry that names a program matches only a call naming exactly that program; a program that
  // is not a string never matches.
  return p->is_string() && program.has_value() && p->get_ref<const std::string&>() == *program;
}

}  // namespace

// For example, ("opener", "open") gives "plugin:opener|open".
std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  std::string out(kPluginCommandPrefix);
  out.append(plugin).append("|").append(command);
  return out;
}

Origin origin_from_header(std::optional<std::string_view> origin_header,
                          std::string_view content_origin) {
  // A missing or different header gives a remote caller; without a header its url is empty.
  if (origin_header && *origin_header == content_origin) {
    return Origin{true, std::string(*origin_header)};
  }
  return Origin{false, std::string(origin_header.value_or(""))};
}

bool AccessRule::origin_matches(const Origin& caller) const {
  // A local rule admits only local callers, and a remote rule only remote callers whose address
  // fits its pattern.
  if (std::holds_alternative<LocalOrigin>(origin)) return caller.local;
  return !caller.local && std::get<RemoteOrigin>(origin).url.matches(caller.url);
}

bool AccessRule::target_matches(std::string_view window_label,
                                std::string_view webview_label) const {
  // Either label matching is enough; a rule whose two lists are both empty matches no target.
  return any_matches(webviews, webview_label) || any_matches(windows, window_label);
}

std::vector<const AccessRule*> AccessTable::resolve_access(std::string_view command,
                                                           std::string_view window_label,
                                                           std::string_view webview_label,
                                                           const Origin& origin) const {
  std::vector<const AccessRule*> grant;
  // A denial ignores the window and web view labels: a matching origin alone empties the grant,
  // before any allow rule is looked at.
  if (auto d = denied_commands.find(command); d != denied_commands.end()) {
    for (const AccessRule& rule : d->second) {
      if (rule.origin_matches(origin)) return grant;
    }
  }
  if (auto a = allowed_commands.find(command); a != allowed_commands.end()) {
    for (const AccessRule& rule : a->second) {
      if (rule.origin_matches(origin) && rule.target_matches(window_label, webview_label)) {
        grant.push_back(&rule);
      }
    }
  }
  return grant;
}

const Scope* AccessTable::global_scope(std::string_view plugin) const {
  auto it = global_scopes.find(plugin);
  return it == global_scopes.end() ? nullptr : &it->second;
}

Verdict check_invoke(const AccessTable& table, std::string_view full_command,
                     std::string_view window_label, std::string_view webview_label,
                     const Origin& origin,
                     const std::function<bool(std::string_view plugin)>& plugin_registered) {
  const bool granted =
      !table.resolve_access(full_command, window_label, webview_label, origin).empty();

  if (!full_command.starts_with(kPluginCommandPrefix)) {
    // Without an application manifest, local pages may run application commands with no grant;
    // remote pages always need one.
    const bool needs_grant = table.has_app_manifest || !origin.local;
    if (needs_grant && !granted) return Refused{not_allowed_text(full_command)};
    return RunAppCommand{};
  }

  const std::string_view rest = full_command.substr(kPluginCommandPrefix.size());
  // The plugin name ends at the first bar, so "plugin:a|b|c" runs command "b|c" of plugin "a".
  const std::size_t bar = rest.find('|');
  // A plugin name without a command can have no grant.
  if (bar == std::string_view::npos) return Refused{not_allowed_text(full_command)};
  const std::string_view plugin = rest.substr(0, bar);
  const std::string_view command = rest.substr(bar + 1);

  // The channel fetch runs without a grant, but its plugin must still be registered.
  const bool exempt = plugin == kChannelPlugin && command == kChannelFetchCommand;
  if (!granted && !exempt) return Refused{not_allowed_text(full_command)};
  // An empty callback counts as the plugin not being registered.
  if (!plugin_registered || !plugin_registered(plugin)) {
    return Refused{"plugin " + std::string(plugin) + " not found"};
  }
  return RunPlugin{std::string(plugin), std::string(command)};
}

std::expected<void, std::string> check_open_url_scope(const AccessTable& table,
                                                      std::string_view url,
                                                      std::optional<std::string_view> program) {
  auto refused = [&] {
    std::string text = "Not allowed to open url " + std::string(url);
    if (program) text.append(" with ").append(*program);
    return std::unexpected(std::move(text));
  };
  const Scope* scope = table.global_scope("opener");
  // Without an opener scope, every address is refused.
  if (scope == nullptr) return refused();
  // All deny entries are tried first, so a matching deny beats any allow; finding no matching
  // allow entry also refuses.
  for (const ScopeValue& entry : scope->deny) {
    if (scope_entry_matches(entry, url, program, true)) return refused();
  }
  for (const ScopeValue& entry : scope->allow) {
    if (scope_entry_matches(entry, url, program, false)) return {};
  }
  return refused();
}

}  // namespace tamber::shell
