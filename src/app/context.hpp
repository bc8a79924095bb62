// The application's identity and build-time configuration, handed to the shell.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/icon.hpp"
#include "app/permissions.hpp"
#include "app/semver.hpp"
#include "assets/asset_table.hpp"
#include "shell/acl.hpp"
#include "shell/context.hpp"

namespace tamber::app {

// Declares no window, no content security policy and no plugin settings.
struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  Configuration config;
  std::unique_ptr<assets::AssetTable> assets;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> app_icon;  // none
  PackageInfo package;
  ManifestTable manifests;
  shell::AccessTable access;
};

ApplicationContext build_application_context(assets::AssetTable table);

// What the shell runs on, taken from the context.
shell::Context shell_context(ApplicationContext context);

}  // namespace tamber::app
