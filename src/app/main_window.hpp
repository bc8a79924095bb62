// The setup hook: the application's one window "main" with its web view.
#pragma once

#include <expected>
#include <string>

#include "shell/app.hpp"

namespace tamber::app {

std::expected<void, std::string> setup_main_window(shell::App& app);

}  // namespace tamber::app
