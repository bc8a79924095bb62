// Broken invariants and failed starts: one line on standard error, then an immediate end.
#pragma once

#include <string_view>

namespace tamber::shell {

[[noreturn]] void fatal(std::string_view message);

}  // namespace tamber::shell
