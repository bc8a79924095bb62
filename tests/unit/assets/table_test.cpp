/*
 * Tests the generated minimal perfect hash table. `assetgen::place` finds a hash key and
 * displacement pairs so that every path gets its own slot; `OwnedTable::build` stores the files in
 * that order, and `view` exposes them as an `AssetTable`. A lookup hashes the path with
 * SipHash-1-3 under the key (0, hash_key), picks a slot from the two hash words and accepts the
 * entry only if its path bytes match. `get` then decompresses the stored brotli data, giving
 * nullopt when that fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "assetgen.hpp"
#include "assets/asset_table.hpp"
#include "assets/siphash.hpp"
#include "case_name.hpp"

namespace tamber::assets {
namespace {

using assetgen::OwnedTable;
using assetgen::SourceFile;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Paths shaped like the front end's: segments of lower-case words, an extension.
std::vector<std::string> random_paths(std::size_t n, std::uint64_t seed) {
  // A fixed seed makes the paths reproducible. The set keeps drawing until it holds n distinct
  // paths, and the shuffle stops the result from arriving in sorted order.
  std::mt19937_64 rng(seed);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
  const char* exts[] = {".html", ".js", ".png", ".json", ".css", ""};
  std::set<std::string> out;
  while (out.size() < n) {
    std::string p;
    const int segments = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < segments; ++s) {
      p += '/';
      const int len = 1 + static_cast<int>(rng() % 12);
      for (int i = 0; i < len; ++i) p += alphabet[rng() % alphabet.size()];
    }
    p += exts[rng() % std::size(exts)];
    out.insert(p);
  }
  std::vector<std::string> v(out.begin(), out.end());
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

// The slot the five lookup steps pick, written out from the two hash words.
std::size_t slot_by_steps(const assetgen::Placement& p, std::size_t n, const std::string& path) {
  const Hash128 h = siphash13_128(0, p.hash_key, path);
  // The high half of h1 chooses the displacement pair; the low halves of h1 and h2 feed the slot
  // formula.
  const std::uint64_t g = h.h1 >> 32, f1 = h.h1 & 0xffffffffULL, f2 = h.h2 & 0xffffffffULL;
  const Displacement d = p.displacements[g % p.displacements.size()];
  // Masking to 32 bits before taking the remainder mod n mirrors the lookup, which keeps the sum
  // in 32-bit arithmetic.
  const std::uint64_t index = (d.d2 + f1 * d.d1 + f2) & 0xffffffffULL;
  return index % n;
}

class AssetTablePlacement : public ::testing::TestWithParam<std::size_t> {};

// `order[slot]` is the index of the path stored in that slot. Each index must appear once, so the
// order is a permutation, and each path must hash back to its slot.
TEST_P(AssetTablePlacement, EveryPathLandsOnItsOwnEntry) {
  const std::size_t n = GetParam();
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    const auto paths = random_paths(n, seed * 1000 + n);
    auto p = assetgen::place(paths);
    ASSERT_TRUE(p.has_value()) << p.error();
    ASSERT_EQ(p->order.size(), n);
    std::vector<bool> seen(n, false);
    for (std::size_t slot = 0; slot < n; ++slot) {
      const std::size_t i = p->order[slot];
      ASSERT_LT(i, n);
      EXPECT_FALSE(seen[i]) << "path stored twice";
      seen[i] = true;
      EXPECT_EQ(slot_by_steps(*p, n, paths[i]), slot) << paths[i];
    }
  }
}

TEST_P(AssetTablePlacement, LookupFindsEveryFileAndMissesEveryOther) {
  const std::size_t n = GetParam();
  const auto paths = random_paths(n, 77 + n);
  std::vector<SourceFile> files;
  for (const auto& path : paths) files.push_back({path, bytes("content of " + path)});
  // Each body names its own path, so a wrong slot would show up as the wrong content.
  auto owned = OwnedTable::build(std::move(files));
  ASSERT_TRUE(owned.has_value()) << owned.error();
  const AssetTable table = owned->view();
  ASSERT_EQ(table.entries.size(), n);

  const std::set<std::string> present(paths.begin(), paths.end());
  for (const auto& path : paths) {
    auto body = table.get(path);
    ASSERT_TRUE(body.has_value()) << path;
    EXPECT_EQ(*body, bytes("content of " + path));
    // Near misses share the slot arithmetic but not the bytes.
    for (const std::string& other :
         {path + "x", path.substr(1), path.substr(0, path.size() - 1), path + "/"}) {
      if (!present.contains(other)) {
        EXPECT_FALSE(table.get(other).has_value()) << other;
        EXPECT_EQ(table.find(other), nullptr) << other;
      }
    }
  }
  // A larger independent set of random paths must miss wherever it does not overlap the real ones.
  for (const auto& other : random_paths(n + 50, 999 + n)) {
    if (!present.contains(other)) {
      EXPECT_EQ(table.find(other), nullptr) << other;
    }
  }
}

std::string AssetTablePlacementName(const ::testing::TestParamInfo<std::size_t>& info) {
  const auto& p = info.param;
  // Names each instance by its index and a label such as "64 paths".
  return tamber::testing::case_name(info.index, std::to_string(p) + " paths");
}

// Sizes of one and two slots, small odd counts, counts just past a power of two, and large tables.
INSTANTIATE_TEST_SUITE_P(Sizes, AssetTablePlacement,
                         ::testing::Values(1, 2, 3, 5, 6, 10, 64, 129, 1000, 4000),
                         AssetTablePlacementName);

TEST(AssetTable, PlacementIsReproducible) {
  const auto paths = random_paths(300, 5);
  auto a = assetgen::place(paths);
  auto b = assetgen::place(paths);
  ASSERT_TRUE(a && b);
  // Placement is deterministic: the same paths yield the same key, slot order and displacement
  // pairs.
  EXPECT_EQ(a->hash_key, b->hash_key);
  EXPECT_EQ(a->order, b->order);
  ASSERT_EQ(a->displacements.size(), b->displacements.size());
  for (std::size_t i = 0; i < a->displacements.size(); ++i) {
    EXPECT_EQ(a->displacements[i].d1, b->displacements[i].d1);
    EXPECT_EQ(a->displacements[i].d2, b->displacements[i].d2);
  }
}

TEST(AssetTable, DuplicatePathsCannotBePlaced) {
  const std::vector<std::string> paths{"/a", "/b", "/a"};
  auto p = assetgen::place(paths);
  ASSERT_FALSE(p.has_value());
  // A repeated path is rejected, and the message names the path.
  EXPECT_EQ(p.error(), "duplicate path: /a");
}

TEST(AssetTable, EmptyTableFindsNothing) {
  // A default table has no entries, so lookups must miss instead of reducing a hash modulo zero
  // slots.
  const AssetTable empty;
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_FALSE(empty.get("/index.html").has_value());
  auto owned = OwnedTable::build({});
  ASSERT_TRUE(owned.has_value());
  EXPECT_FALSE(owned->view().get("/").has_value());
}

TEST(AssetTable, HandBuiltTableFollowsTheLookupSteps) {
  // Two slots, one displacement pair (1, 0): the slot is (f1 + f2) mod 2^32 mod 2.
  const std::uint64_t key = 0x1234567890abcdefULL;
  const std::string a = "/index.html";
  const Hash128 h = siphash13_128(0, key, a);
  // The sum of two 32-bit halves can exceed 2^32, so it is reduced mod 2^32 first, matching the
  // lookup, before taking the remainder mod 2.
  const std::size_t slot_a = ((h.h1 & 0xffffffffULL) + (h.h2 & 0xffffffffULL)) % (1ULL << 32) % 2;
  static const std::uint8_t empty_stream[] = {0x06};  // brotli: an empty file
  // Both slots start as "/other", so the slot that `a` does not take holds a path that never
  // matches it.
  Entry entries[2] = {{"/other", empty_stream}, {"/other", empty_stream}};
  entries[slot_a] = {a, empty_stream};
  const Displacement displacements[] = {{1, 0}};
  const AssetTable table{entries, key, displacements, {}};
  ASSERT_NE(table.find(a), nullptr);
  EXPECT_EQ(table.find(a), &entries[slot_a]);
  EXPECT_EQ(table.get(a), std::vector<std::uint8_t>{});
  // "/index.htm" may hash to either slot, but its bytes match neither stored path.
  EXPECT_EQ(table.find("/index.htm"), nullptr);
}

TEST(AssetTable, DataThatFailsToDecompressIsAbsent) {
  const std::vector<std::uint8_t> good = assetgen::compress(bytes("hello, hello, hello"));
  // A stream cut short by one byte, a stream with one extra trailing byte, bytes that are not
  // brotli at all, and no data.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<SourceFile> files{{"/good", good},
                                {"/truncated", truncated},
                                {"/trailing", trailing},
                                {"/garbage", bytes("not brotli at all")},
                                {"/nothing", {}}};
  auto owned = OwnedTable::build(std::move(files), std::nullopt);
  ASSERT_TRUE(owned.has_value());
  const AssetTable t = owned->view();
  EXPECT_EQ(t.get("/good"), bytes("hello, hello, hello"));
  for (const char* path : {"/truncated", "/trailing", "/garbage", "/nothing"}) {
    // Every broken entry is still found by path; only `get` reports it as absent.
    EXPECT_NE(t.find(path), nullptr) << path;
    EXPECT_FALSE(t.get(path).has_value()) << path;
  }
}

TEST(AssetTable, SizeHintOnlySizesTheBuffer) {
  std::string text;
  // Builds 20000 varied letters, so the compressed stream is long enough to make the size hint
  // matter.
  for (int i = 0; i < 20000; ++i) text += static_cast<char>('a' + (i * 7919) % 26);
  const auto packed = assetgen::compress(bytes(text));
  for (std::size_t hint :
       {std::size_t{0}, std::size_t{1}, text.size() - 1, text.size(), text.size() * 10}) {
    EXPECT_EQ(decompress(packed, hint), bytes(text)) << "hint " << hint;
  }
}

TEST(AssetTable, EachGetReturnsItsOwnBuffer) {
  auto owned = OwnedTable::build({{"/a.txt", bytes("abc")}});
  ASSERT_TRUE(owned.has_value());
  const AssetTable t = owned->view();
  auto first = t.get("/a.txt");
  ASSERT_TRUE(first.has_value());
  (*first)[0] = 'z';
  EXPECT_EQ(t.get("/a.txt"), bytes("abc"));
}

}  // namespace
}  // namespace tamber::assets
