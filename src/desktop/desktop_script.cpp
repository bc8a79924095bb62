/*
 * Exposes the embedded, build-time script text as the desktop script.
 */
#include "desktop/desktop_script.hpp"

#include "embedded/desktop_script.hpp"

namespace tamber::desktop {

std::string_view script() {
  return embedded::desktop_script;
}

}  // namespace tamber::desktop
