/*
 * Hands out the built-in PEM bundle of root certificates.
 */
#include "relay/tls_roots.hpp"

#include "embedded/relay_ca_bundle.hpp"

namespace tamber::relay {

std::string_view tls_roots_pem() {
  return embedded::relay_ca_bundle;
}

}  // namespace tamber::relay
