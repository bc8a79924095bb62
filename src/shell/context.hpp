// What the shell runs on: the application's identity, its content, its access table and its
// window icon. The application fills it in once, before the build.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "assets/asset_table.hpp"
#include "shell/acl.hpp"
#include "shell/icon.hpp"

namespace tamber::shell {

struct Identity {
  std::string name;        // the package name: window titles and the app plugin's `name`
  std::string version;     // as the app plugin's `version` answers it
  std::string identifier;  // names the profile folders
};

struct Context {
  Identity identity;
  // Served from the content origin; shared with the workers that serve it.
  std::shared_ptr<const assets::AssetTable> content;
  std::optional<Icon> default_window_icon;  // for every window that sets none
  AccessTable access;
};

}  // namespace tamber::shell
