// Environment of the engine's own processes (web, network), which inherit it when the web
// context launches them. GTK back end only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tamber::shell {

// Sets the variables for the given acceleration policy; a variable the user has set wins.
// Call before the web context is made and before other threads read the environment.
void apply_engine_env(WebKitHardwareAccelerationPolicy acceleration);

// The variables apply_engine_env set itself: programs the shell opens for the user (the
// default browser, a file manager) should be started without them.
const std::vector<std::string>& engine_env_set();

}  // namespace tamber::shell
