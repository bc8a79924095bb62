/*
 * Checks Builder and the app it builds. Each builder gets its own 20-byte invoke key. Added
 * plugins are kept and joined by a fixed set of core plugins. Window labels are validated and must
 * be unique within an app. test_context wraps the application context built from no arguments in a
 * shell Context.
 */
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

namespace tamber::shell {
namespace {

Context test_context() {
  return app::shell_context(app::build_application_context({}));
}

TEST(Builder, EachBuilderHasItsOwnKey) {
  Builder a, b;
  // Keys are twenty bytes, and two builders in one run get different keys.
  EXPECT_EQ(a.invoke_key().size(), 20u);
  EXPECT_NE(a.invoke_key(), b.invoke_key());
}

TEST(Builder, RecordsPluginsInOrderAndBuildsWithCorePlugins) {
  Builder builder;
  builder.plugin(make_opener_plugin());
  EXPECT_EQ(builder.plugin_count(), 1u);
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  AppHandle handle = app->handle();
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image",
                           "menu", "channel", "opener"}) {
    EXPECT_TRUE(handle.has_plugin(name)) << name;
  }
  // tray is neither a core plugin nor added here, so it must be absent.
  EXPECT_FALSE(handle.has_plugin("tray"));
  EXPECT_EQ(handle.context().identity.name, "Tamber Stock");
}

TEST(Builder, WindowLabelsAreCheckedAndUnique) {
  Builder builder;
  auto app = builder.build(test_context());
  ASSERT_TRUE(app) << app.error();
  WindowSettings bad;
  bad.label = "main window";
  auto r = app->create_window(std::move(bad));
  ASSERT_FALSE(r);
  // The rejected label must appear in the error text.
  EXPECT_NE(r.error().find("main window"), std::string::npos);

  // The first main window takes the label main. A second setup must fail with the exact
  // duplicate-label message.
  ASSERT_TRUE(app::setup_main_window(*app));
  auto again = app::setup_main_window(*app);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `main` already exists");
}

}  // namespace
}  // namespace tamber::shell
