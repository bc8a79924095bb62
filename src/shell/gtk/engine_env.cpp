#include "shell/gtk/engine_env.hpp"

#include <cstdlib>

namespace tamber::shell {

namespace {

std::vector<std::string>& own() {
  static std::vector<std::string> names;
  return names;
}

void set_default(const char* name, const char* value) {
  if (std::getenv(name)) return;
  if (setenv(name, value, 0) == 0) own().emplace_back(name);
}

}  // namespace

bool has_render_node(const char* dir) {
  g_autoptr(GDir) d = g_dir_open(dir, 0, nullptr);
  if (!d) return false;
  while (const char* name = g_dir_read_name(d)) {
    if (g_str_has_prefix(name, "renderD")) return true;
  }
  return false;
}

bool frames_in_shared_memory(WebKitHardwareAccelerationPolicy acceleration) {
  return acceleration != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER && !has_render_node("/dev/dri");
}

void apply_engine_env(WebKitHardwareAccelerationPolicy acceleration, bool shared_memory_frames) {
  // Each media thread of the web process would otherwise get a malloc arena of its own, and
  // what a finished pipeline frees there is not reused by the next one.
  set_default("MALLOC_ARENA_MAX", "2");
  // A fixed threshold keeps video frames and decoded images (each above 128 KiB) in mappings of
  // their own, returned when freed; glibc would otherwise raise the threshold after the first
  // such free and carve them from the heap, which a session of searches leaves fragmented.
  set_default("MALLOC_MMAP_THRESHOLD_", "131072");
  // Without a GPU, Mesa's software renderer composites the page. Its worker threads, one per
  // core by default, cost more in hand-offs than they save on a view this size: an animated
  // canvas kept them all busy on every frame. A GPU driver does not read it.
  set_default("LP_NUM_THREADS", "1");
  if (acceleration == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS && shared_memory_frames) {
    // No GPU to paint with: the engine's GPU painting would run on the software renderer too,
    // keeping its textures in memory (about 130 MiB with a grid of videos), and its painting
    // workers have crashed the web process there. Painting on the CPU leaves compositing on.
    set_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
  }
  if (acceleration == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) {
    // Without acceleration the engine never renders through DMA-BUF or composites with GL, but
    // it probes EGL for both while the context is made, before the web process is launched.
    set_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    set_default("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  }
}

void set_engine_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  g_autoptr(WebKitFeatureList) features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); i++) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    if (g_str_equal(webkit_feature_get_identifier(f), identifier)) {
      webkit_settings_set_feature_enabled(settings, f, enabled);
      return;
    }
  }
}

const std::vector<std::string>& engine_env_set() {
  return own();
}

GPtr<GAppLaunchContext> user_launch_context() {
  GPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const std::string& name : engine_env_set()) {
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  }
  return context;
}

GStrv user_environ() {
  GStrv env = g_get_environ();
  for (const std::string& name : engine_env_set()) env = g_environ_unsetenv(env, name.c_str());
  return env;
}

}  // namespace tamber::shell
