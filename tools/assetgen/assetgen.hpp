// Build-time side of the asset table: placement of paths in the perfect hash, compression,
// inline-script hashes and the generated C++ source.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"

namespace tamber::assetgen {

inline constexpr std::uint64_t kDefaultSeed = 0x7a6d'6265'7273'746bULL;

struct Placement {
  std::uint64_t hash_key = 0;
  std::vector<assets::Displacement> displacements;
  std::vector<std::size_t> order;  // order[slot] = index of the path stored at that slot
};

// Chooses a key and displacements under which every path has its own slot. The same paths
// and seed always give the same placement. Fails for duplicate paths.
std::expected<Placement, std::string> place(std::span<const std::string> paths,
                                            std::uint64_t seed = kDefaultSeed);

// How files are encoded. Every setting gives a brotli stream (RFC 7932); `store` writes the
// bytes as uncompressed meta-blocks, which decode at copying speed.
struct Compression {
  int quality = 9;  // decodes about a third faster than 11, for 2 % more bytes
  bool store = false;
};

// The window is just large enough for the file.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, Compression c = {});

// "'sha256-" + base64(SHA-256(text)) + "'".
std::string sha256_source(std::string_view text);

// Hash sources of the inline scripts (those without a src attribute) of one HTML text,
// in document order.
std::vector<std::string> inline_script_hashes(std::string_view html);

struct SourceFile {
  std::string path;  // "/" + path below the folder
  std::vector<std::uint8_t> bytes;
};

// Every regular file below `folder`, sorted by path.
std::expected<std::vector<SourceFile>, std::string> read_folder(
    const std::filesystem::path& folder);

// Script hash sources of every ".html" file, in path order, each source once.
std::vector<std::string> script_hashes(std::span<const SourceFile> files);

// The C++ source defining tamber::assets::embedded_asset_table() for these files.
std::expected<std::string, std::string> generate_source(std::vector<SourceFile> files,
                                                        Compression c = {},
                                                        std::uint64_t seed = kDefaultSeed);

// A table held in memory, for tests and tools. Movable; the view stays valid across moves.
class OwnedTable {
 public:
  // Without a compression the bytes are stored as given (e.g. to store broken data).
  static std::expected<OwnedTable, std::string> build(std::vector<SourceFile> files,
                                                      std::optional<Compression> c = Compression{},
                                                      std::uint64_t seed = kDefaultSeed);
  OwnedTable(OwnedTable&&) = default;
  OwnedTable& operator=(OwnedTable&&) = default;
  OwnedTable(const OwnedTable&) = delete;
  OwnedTable& operator=(const OwnedTable&) = delete;

  assets::AssetTable view() const;

 private:
  OwnedTable() = default;
  std::uint64_t hash_key_ = 0;
  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> data_;
  std::vector<assets::Entry> entries_;
  std::vector<assets::Displacement> displacements_;
  std::vector<std::string> hash_texts_;
  std::vector<std::string_view> hashes_;
};

}  // namespace tamber::assetgen
