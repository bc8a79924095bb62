/*
 * Builds the application context from fixed configuration values and then narrows it to what the
 * shell needs. build_application_context copies the given asset table into an owned heap table and
 * decodes the default window icon from the embedded .ico at the large icon size. A failed decode
 * only leaves the icon empty, but an unparsable version string stops the process. shell_context
 * takes the context by value and moves the name, version, identifier, assets, icon and access
 * table out of it; every other field is dropped with it.
 */
#include "app/context.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/identity.hpp"
#include "embedded/icon_ico.hpp"

namespace tamber::app {

ApplicationContext build_application_context(assets::AssetTable table) {
  ApplicationContext ctx;
  ctx.config.product_name = kProductName;
  ctx.config.version = "1.0.0";
  ctx.config.identifier = kIdentifier;
  ctx.config.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/icon.ico", "icons/icon.png"};

  // The table is copied here, so the caller's argument and the context own separate tables.
  ctx.assets = std::make_unique<assets::AssetTable>(table);

  // Any failure to read or decode the icon yields an empty optional, so the context is still built
  // without a window icon.
  ctx.default_window_icon = read_default_window_icon(embedded::icon_ico, kLargeIconSize);

  ctx.package.name = kProductName;
  auto version = parse_semver(ctx.config.version);
  // A fixed version that cannot be parsed is a build error, so the process aborts instead of
  // returning a context with a missing version.
  if (!version) {
    std::fprintf(stderr, "invalid package version: %s\n", version.error().c_str());
    std::abort();
  }
  ctx.package.version = std::move(*version);
  ctx.package.authors = {"BRONVALE"};
  ctx.package.description = "Tamber App – BRONVALE";
  ctx.package.package_name = "tamber-app";

  ctx.manifests = build_manifest_table();
  ctx.access = build_access_table();
  return ctx;
}

// The context is taken by value, so the moves below empty only this copy and never the caller's
// object.
shell::Context shell_context(ApplicationContext context) {
  shell::Context shell;
  shell.identity.name = std::move(context.package.name);
  shell.identity.version = std::move(context.config.version);
  shell.identity.identifier = std::move(context.config.identifier);
  shell.content = std::move(context.assets);
  shell.default_window_icon = std::move(context.default_window_icon);
  shell.access = std::move(context.access);
  return shell;
}

}  // namespace tamber::app
