// The opener plugin: hands URLs and paths to the system's default handler.
#pragma once

#include <memory>

#include "shell/app.hpp"

namespace tamber::shell {

std::unique_ptr<Plugin> make_opener_plugin();

}  // namespace tamber::shell
