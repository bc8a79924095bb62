/*
 * Checks the SipHash templates against known vectors. The template arguments are the compression
 * and finalisation round counts, and the hash takes two 64-bit key words and a byte message.
 * `siphash64` returns one word; `siphash128` returns a `Hash128` with two words, h1 and h2. The
 * text form `siphash13_128` is also checked to hash exactly the bytes of its string.
 */
#include "assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tamber::assets {
namespace {

// Messages of the published vectors: the bytes 00 01 02 ... of the given length.
std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

// The key words are read little-endian, so key byte 00 is the low byte of the first word and 08
// the low byte of the second.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;  // key bytes 00 .. 0f
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

// Lays out h1 and then h2 with the low byte first, the byte order the expected arrays are written
// in.
std::array<std::uint8_t, 16> bytes_of(const Hash128& h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.h1 >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.h2 >> (8 * i));
  }
  return out;
}

TEST(AssetSipHash, Reference24Vectors64) {
  // The reference implementation's vectors_sip64, lengths 0 to 15 and 63.
  const std::uint64_t want[16] = {
      0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
      0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
      0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
      0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL};
  // Lengths 0 to 15 cover every tail length left after an 8-byte block, both with and without a
  // full block before it; length 63 adds several blocks plus a 7-byte tail.
  for (std::size_t n = 0; n < 16; ++n) {
    EXPECT_EQ((siphash64<2, 4>(kK0, kK1, ramp(n))), want[n]) << "length " << n;
  }
  EXPECT_EQ((siphash64<2, 4>(kK0, kK1, ramp(63))), 0x958a324ceb064572ULL);
}

TEST(AssetSipHash, Reference24Vectors128) {
  // The reference implementation's vectors_sip128, output bytes h1 then h2, little-endian.
  struct Case {
    std::size_t length;
    std::array<std::uint8_t, 16> want;
  };
  const Case cases[] = {
      {0,
       {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02,
        0x93}},
      {1,
       {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc,
        0x45}},
      {7,
       {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82,
        0x39}},
      {8,
       {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97,
        0xb4}},
      {15,
       {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3,
        0xd9}},
      {16,
       {0x6e, 0xe2, 0xa4, 0xca, 0x67, 0xb0, 0x54, 0xbb, 0xfd, 0x33, 0x15, 0xbf, 0x85, 0x23, 0x05,
        0x77}},
      {63,
       {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd,
        0x7c}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(siphash128<2, 4>(kK0, kK1, ramp(c.length))), c.want)
        << "length " << c.length;
  }
}

TEST(AssetSipHash, Vectors13With64BitOutput) {
  struct Case {
    std::size_t length;
    std::uint64_t zero_key;
    std::uint64_t seeded;  // k0, k1 below
  };
  // A second key pair, so that each length is checked both with the all-zero key and with a seeded
  // key.
  constexpr std::uint64_t k0 = 0x25556dc46dc3dca0ULL, k1 = 0xfc3ee4dbd06f6c90ULL;
  const Case cases[] = {
      {1, 0x68a914128e01e473ULL, 0xddb5fc492fbdf63aULL},
      {7, 0x2f098ab0c751325aULL, 0x831edfe12fee6ffdULL},
      {8, 0xead411e67ebe2eeaULL, 0x354edb093928c942ULL},
      {9, 0x75927f9d95124362ULL, 0x09a5e47bf18abeccULL},
      {15, 0xf30eb725bb91c9eaULL, 0xbe8dc664d017b99eULL},
      {16, 0x8972188433a5c5b7ULL, 0x2e932605ea370595ULL},
      {17, 0x4883c49a2c009c1dULL, 0x76887087110a4b41ULL},
      {63, 0x385d3e39e5f37359ULL, 0x171afa1ac779cd10ULL},
  };
  // The empty message is checked on its own, outside the table of cases.
  EXPECT_EQ((siphash64<1, 3>(0, 0, ramp(0))), 0xd1fba762150c532cULL);
  for (const Case& c : cases) {
    EXPECT_EQ((siphash64<1, 3>(0, 0, ramp(c.length))), c.zero_key) << "length " << c.length;
    EXPECT_EQ((siphash64<1, 3>(k0, k1, ramp(c.length))), c.seeded) << "length " << c.length;
  }
}

TEST(AssetSipHash, Vector13With128BitOutput) {
  const std::array<std::uint8_t, 16> want{0xe7, 0x7e, 0xbc, 0xb2, 0x27, 0x88, 0xa5, 0xbe,
                                          0xfd, 0x62, 0xdb, 0x6a, 0xdd, 0x30, 0x30, 0x01};
  // An empty message through both the byte template and the text form must give the same 16 bytes.
  EXPECT_EQ(bytes_of(siphash128<1, 3>(kK0, kK1, {})), want);
  EXPECT_EQ(bytes_of(siphash13_128(kK0, kK1, "")), want);
}

TEST(AssetSipHash, TextFormHashesTheUtf8Bytes) {
  // The non-ASCII ending shows that the text form hashes the raw UTF-8 bytes with no conversion.
  const std::string path = "/tamber-stock/index.html\xc3\xa4";
  const std::vector<std::uint8_t> bytes(path.begin(), path.end());
  const Hash128 a = siphash13_128(0, 42, path);
  const Hash128 b = siphash128<1, 3>(0, 42, bytes);
  EXPECT_EQ(a.h1, b.h1);
  EXPECT_EQ(a.h2, b.h2);
}

}  // namespace
}  // namespace tamber::assets
