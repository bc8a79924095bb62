/*
 * Builds the application context from an empty asset table and checks its identity fields, its
 * decoded default window icon, its manifest count and its access grant against a fresh
 * build_access_table result. The second test turns a separate build into the shell's context and
 * checks that name, version, identifier, window icon and access grant carry over unchanged.
 */
#include "app/context.hpp"

#include <gtest/gtest.h>

namespace tamber::app {
namespace {

TEST(AppContext, CarriesIdentityVersionIconAndGrant) {
  const ApplicationContext ctx = build_application_context(assets::AssetTable{});
  EXPECT_EQ(ctx.config.product_name, "Tamber Stock");
  EXPECT_EQ(ctx.config.version, "1.0.0");
  EXPECT_EQ(ctx.config.identifier, "studio.bronvale.tamberstock");
  // The length checks pin the exact strings, so a stray space or added character fails here even
  // if a comparison elsewhere were loosened.
  EXPECT_EQ(ctx.config.identifier.size(), 27u);
  EXPECT_EQ(ctx.config.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  ASSERT_NE(ctx.assets, nullptr);

  EXPECT_EQ(ctx.package.name, "Tamber Stock");
  EXPECT_EQ(ctx.package.name.size(), 12u);
  EXPECT_EQ(ctx.package.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(ctx.package.authors, std::vector<std::string>{"BRONVALE"});
  EXPECT_EQ(ctx.package.description, "Tamber App \xE2\x80\x93 BRONVALE");
  EXPECT_EQ(ctx.package.package_name, "tamber-app");

  ASSERT_TRUE(ctx.default_window_icon.has_value());
  EXPECT_EQ(ctx.default_window_icon->width, 32u);
  EXPECT_EQ(ctx.default_window_icon->height, 32u);
  // 32 × 32 pixels at four bytes each is 4096 bytes.
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32 * 4);
  EXPECT_FALSE(ctx.app_icon.has_value());

  EXPECT_EQ(ctx.manifests.size(), 11u);
  EXPECT_TRUE(ctx.access == build_access_table());
  EXPECT_EQ(ctx.access.allowed_commands.size(), 94u);
}

TEST(AppContext, ShellContextCarriesIdentityContentIconAndGrant) {
  const ApplicationContext app = build_application_context(assets::AssetTable{});
  // The shell context comes from a second, independent build, so these equalities also show that
  // two builds agree on each field compared.
  const shell::Context shell = shell_context(build_application_context(assets::AssetTable{}));
  EXPECT_EQ(shell.identity.name, app.package.name);
  EXPECT_EQ(shell.identity.version, app.config.version);
  EXPECT_EQ(shell.identity.identifier, app.config.identifier);
  ASSERT_NE(shell.content, nullptr);
  EXPECT_EQ(shell.default_window_icon, app.default_window_icon);
  EXPECT_TRUE(shell.access == app.access);
}

}  // namespace
}  // namespace tamber::app
