// The page script that the main window injects into its main frame, after the bridge scripts.
#pragma once

#include <string_view>

namespace tamber::desktop {

// The script's text (UTF-8), with the back-end base filled in at build time.
std::string_view script();

}  // namespace tamber::desktop
