#include "shell/gtk/engine_env.hpp"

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

// The web views ask for compositing of changed parts only; the engine has it off by default,
// and a misspelt name would leave it off without a word.
TEST(EngineFeature, TurnsTheNamedFeatureOn) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  ASSERT_FALSE(feature_enabled(settings, "UseDamagingInformationForCompositing"));
  enable_engine_feature(settings, "UseDamagingInformationForCompositing");
  EXPECT_TRUE(feature_enabled(settings, "UseDamagingInformationForCompositing"));
}

TEST(EngineFeature, AnUnknownNameChangesNothing) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  std::vector<bool> before;
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    before.push_back(
        webkit_settings_get_feature_enabled(settings, webkit_feature_list_get(features, i)));
  }
  enable_engine_feature(settings, "NoSuchFeatureInAnyEngine");
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    EXPECT_EQ(webkit_settings_get_feature_enabled(settings, webkit_feature_list_get(features, i)),
              before[i])
        << webkit_feature_get_identifier(webkit_feature_list_get(features, i));
  }
}

}  // namespace
}  // namespace tamber::shell
