// SipHash with c compression and d finalization rounds, 64- or 128-bit output.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tamber::assets {

// h2 is the second output word, produced by the extra finalization pass.
struct Hash128 {
  std::uint64_t h1;  // first output word
  std::uint64_t h2;
};

namespace detail {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  // Valid only for b from 1 to 63; each caller passes a constant in that range.
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  // One SipRound: add-rotate-xor steps across the four state words.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads little-endian whatever the host byte order is.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

template <int C, int D, bool Wide>
SipState sip_compress(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> in) {
  // The standard SipHash initialisation constants, each mixed with one key half.
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // The 128-bit variant requires this xor before any input is absorbed.
  if constexpr (Wide) s.v1 ^= 0xee;
  const std::size_t full = in.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = load_le64(in.data() + i);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The final block carries the length modulo 256 in its top byte, plus the 0 to 7 leftover bytes.
  // For 11 bytes, full is 8, and bytes 8..10 fill the low three bytes.
  std::uint64_t b = static_cast<std::uint64_t>(in.size()) << 56;
  for (std::size_t i = full; i < in.size(); ++i)
    b |= static_cast<std::uint64_t>(in[i]) << (8 * (i - full));
  s.v3 ^= b;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= b;
  return s;
}

}  // namespace detail

template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> in) {
  detail::SipState s = detail::sip_compress<C, D, false>(k0, k1, in);
  // The finalisation marker for 64-bit output.
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> in) {
  detail::SipState s = detail::sip_compress<C, D, true>(k0, k1, in);
  s.v2 ^= 0xee;
  for (int r = 0; r < D; ++r) s.round();
  Hash128 out{s.v0 ^ s.v1 ^ s.v2 ^ s.v3, 0};
  // The second word comes from D more rounds after a different marker in v1.
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

// SipHash-1-3 with 128-bit output over the string's bytes.
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view text) {
  return siphash128<1, 3>(k0, k1,
                          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace tamber::assets
