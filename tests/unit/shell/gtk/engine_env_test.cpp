#include "shell/gtk/engine_env.hpp"

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <vector>

namespace tamber::shell {
namespace {

bool feature_enabled(WebKitSettings* settings, const char* identifier) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_str_equal(webkit_feature_get_identifier(f), identifier)) {
      return webkit_settings_get_feature_enabled(settings, f);
    }
  }
  ADD_FAILURE() << "this engine has no feature " << identifier;
  return false;
}

// The web views ask for compositing of changed parts only, and without a GPU for a canvas
// painted on the CPU; the engine's defaults are the other way round, and a misspelt name would
// leave them as they are without a word.
TEST(EngineFeature, TurnsTheNamedFeatureOnOrOff) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  ASSERT_FALSE(feature_enabled(settings, "UseDamagingInformationForCompositing"));
  set_engine_feature(settings, "UseDamagingInformationForCompositing", true);
  EXPECT_TRUE(feature_enabled(settings, "UseDamagingInformationForCompositing"));
  ASSERT_TRUE(feature_enabled(settings, "CanvasUsesAcceleratedDrawing"));
  set_engine_feature(settings, "CanvasUsesAcceleratedDrawing", false);
  EXPECT_FALSE(feature_enabled(settings, "CanvasUsesAcceleratedDrawing"));
}

TEST(EngineFeature, AnUnknownNameChangesNothing) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  std::vector<bool> before;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    before.push_back(
        webkit_settings_get_feature_enabled(settings, webkit_feature_list_get(features, i)));
  }
  set_engine_feature(settings, "NoSuchFeatureInAnyEngine", true);
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    EXPECT_EQ(webkit_settings_get_feature_enabled(settings, webkit_feature_list_get(features, i)),
              before[i])
        << webkit_feature_get_identifier(webkit_feature_list_get(features, i));
  }
}

// A card node alone (a display without a render node) is no GPU to paint with; a missing
// folder is none either.
TEST(RenderNode, FoundOnlyAsARenderNode) {
  g_autofree gchar* dir = g_dir_make_tmp("tamber-dri-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  g_autofree gchar* card = g_build_filename(dir, "card0", nullptr);
  g_autofree gchar* render = g_build_filename(dir, "renderD128", nullptr);
  ASSERT_TRUE(g_file_set_contents(card, "", 0, nullptr));
  EXPECT_FALSE(has_render_node(dir));
  ASSERT_TRUE(g_file_set_contents(render, "", 0, nullptr));
  EXPECT_TRUE(has_render_node(dir));
  g_remove(render);
  g_remove(card);
  g_rmdir(dir);
  EXPECT_FALSE(has_render_node(dir));
}

}  // namespace
}  // namespace tamber::shell
