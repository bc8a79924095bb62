// The application's identity and build-time configuration, handed to the shell.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace tamber::app {

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

// RGBA pixels, rows top-down.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PackageInfo {
  std::string name;
  std::string version_text;
};

struct ApplicationContext {
  Configuration config;
  std::unique_ptr<assets::AssetTable> assets;
  std::optional<Icon> default_window_icon;
  PackageInfo package;
};

ApplicationContext build_application_context(assets::AssetTable table);

}  // namespace tamber::app
