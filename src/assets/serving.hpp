// The steps of answering one content request, exposed for tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamber::assets {

// The request's path: cut at "?" or "#", without the origin (scheme://host[:port]) and one
// trailing "/", percent-decoded; "index.html" when empty, otherwise without its leading "/".
std::string request_path(std::string_view uri);

// "%XX" with two hex digits becomes that byte; anything else stays as it is.
std::string percent_decode(std::string_view text);

// The table path of one candidate: "/" and its components ("/" or "\" separated) joined by "/".
std::string lookup_key(std::string_view candidate);

// Replaces each invalid UTF-8 sequence with U+FFFD (maximal subparts, as browsers decode).
void repair_utf8(std::vector<std::uint8_t>& text);

}  // namespace tamber::assets
