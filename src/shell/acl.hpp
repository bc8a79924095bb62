// The bridge's access table and the decisions made from it: which page may invoke which
// command, and which addresses the opener may open.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/glob.hpp"

namespace tamber::shell {

// Full command names: plugin commands are "plugin:{plugin}|{command}", application commands
// carry no prefix.
inline constexpr std::string_view kPluginCommandPrefix = "plugin:";
std::string plugin_command_name(std::string_view plugin, std::string_view command);

// The channel plugin's data fetch passes the bridge without a grant.
inline constexpr std::string_view kChannelPlugin = "channel";
inline constexpr std::string_view kChannelFetchCommand = "fetch";

// The calling page: local when it is served from the application's content origin.
struct Origin {
  bool local = false;
  std::string url;
};

// Local exactly when the request's Origin header equals the content origin.
Origin origin_from_header(std::optional<std::string_view> origin_header,
                          std::string_view content_origin);

using ScopeValue = nlohmann::json;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  friend bool operator==(const Scope&, const Scope&) = default;
};

struct LocalOrigin {
  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};
struct RemoteOrigin {
  GlobPattern url;
  friend bool operator==(const RemoteOrigin&, const RemoteOrigin&) = default;
};

// One grant of one command.
struct AccessRule {
  std::variant<LocalOrigin, RemoteOrigin> origin;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;

  bool origin_matches(const Origin& caller) const;
  bool target_matches(std::string_view window_label, std::string_view webview_label) const;
  friend bool operator==(const AccessRule&, const AccessRule&) = default;
};

using CommandRules = std::map<std::string, std::vector<AccessRule>, std::less<>>;

struct AccessTable {
  bool has_app_manifest = false;
  CommandRules allowed_commands;
  CommandRules denied_commands;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;

  // The rules that grant the call; empty when there is no grant (or a denial applies).
  std::vector<const AccessRule*> resolve_access(std::string_view command,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                const Origin& origin) const;
  const Scope* global_scope(std::string_view plugin) const;

  friend bool operator==(const AccessTable&, const AccessTable&) = default;
};

// What the bridge does with one invoke.
struct RunPlugin {
  std::string plugin;
  std::string command;
  friend bool operator==(const RunPlugin&, const RunPlugin&) = default;
};
struct RunAppCommand {
  friend bool operator==(const RunAppCommand&, const RunAppCommand&) = default;
};
struct Refused {
  std::string text;
  friend bool operator==(const Refused&, const Refused&) = default;
};
using Verdict = std::variant<RunPlugin, RunAppCommand, Refused>;

Verdict check_invoke(const AccessTable& table, std::string_view full_command,
                     std::string_view window_label, std::string_view webview_label,
                     const Origin& origin,
                     const std::function<bool(std::string_view plugin)>& plugin_registered);

// The opener's URL scope: the global scope "opener". `program` is the program the call asks
// to open the address with, if any.
std::expected<void, std::string> check_open_url_scope(const AccessTable& table,
                                                      std::string_view url,
                                                      std::optional<std::string_view> program);

}  // namespace tamber::shell
