#pragma once

#include <string_view>

#include "embedded/relay_backend_base.hpp"

namespace tamber::relay {

// The only address prefix a page may ask the relay for; fixed at build time.
inline constexpr std::string_view BackEndBase = embedded::relay_backend_base;
static_assert(BackEndBase.size() == 46 && BackEndBase.starts_with("https://") &&
              BackEndBase.ends_with("/"));

}  // namespace tamber::relay
