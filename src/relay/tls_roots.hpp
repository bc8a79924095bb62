#pragma once

#include <string_view>

namespace tamber::relay {

// The PEM bundle of public roots built into the program.
std::string_view tls_roots_pem();

}  // namespace tamber::relay
