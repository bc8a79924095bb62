// Environment of the engine's own processes (web, network), which inherit it when the web
// context launches them. GTK back end only.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/gtk/gobject.hpp"

namespace tamber::shell {

// Sets the variables for the given acceleration policy; a variable the user has set wins.
// Call before the web context is made and before other threads read the environment.
// `shared_memory_frames` is what frames_in_shared_memory says for it.
void apply_engine_env(WebKitHardwareAccelerationPolicy acceleration, bool shared_memory_frames);

// Whether the folder (the kernel's DRM device folder) holds a render node, i.e. a GPU the
// engine can paint with.
bool has_render_node(const char* dir);

// Turns one of the engine's features on or off by its identifier; one this engine does not know
// is left alone, as the list differs between its versions.
void set_engine_feature(WebKitSettings* settings, const char* identifier, bool enabled);

// Whether composited frames come from the web process in shared memory: acceleration on and
// no GPU to share buffers with.
bool frames_in_shared_memory(WebKitHardwareAccelerationPolicy acceleration);

// The variables apply_engine_env set itself: programs the shell opens for the user (the
// default browser, a file manager) should be started without them.
const std::vector<std::string>& engine_env_set();

// For programs opened for the user: a launch context, and an environment (free it with
// g_strfreev), both without the variables set for the engine.
GPtr<GAppLaunchContext> user_launch_context();
GStrv user_environ();

}  // namespace tamber::shell
