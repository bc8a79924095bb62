// The relay's limits, each written once: the error texts that name one are made from it.
#pragma once

#include <cstddef>

namespace tamber::relay {

// Decoded body bytes kept; a longer body is cut here without a word.
inline constexpr std::size_t kBodyLimit = 67'108'864;
// Bytes of one line of a response head, its line end not counted.
inline constexpr std::size_t kMaxHeaderLine = 102'400;
// Header lines kept from one response head.
inline constexpr std::size_t kMaxHeaderFields = 100;
// Bytes of a response head, line ends included: a status line and the most fields of the
// longest length fit, so only lines beyond those (dropped ones among them) can pass it. The
// interim heads share one such budget and the final head has its own. A chunked trailer keeps
// no lines, so every one of its lines counts against the field limit instead.
inline constexpr std::size_t kMaxHeadBytes = (kMaxHeaderFields + 1) * (kMaxHeaderLine + 2) + 2;
// Interim (1xx) heads before the final one.
inline constexpr std::size_t kMaxInterimHeads = 100;
// Redirects followed in one call; a redirect after these fails the call.
inline constexpr int kMaxFollowed = 4;
// For resolution and connection together, all addresses of the host included.
inline constexpr long kConnectTimeoutMs = 30'000;

}  // namespace tamber::relay
