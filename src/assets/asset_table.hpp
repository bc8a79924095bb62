// The front end's files, compiled into the executable and looked up by URL path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamber::assets {

struct Entry {
  std::string_view path;               // "/" + path below dist/
  std::span<const std::uint8_t> data;  // brotli-compressed bytes
  std::size_t size = 0;                // decompressed length if known; only sizes the buffer
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The three 32-bit parts of a path's hash that place it in the table.
struct PathHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

PathHash hash_path(std::uint64_t hash_key, std::string_view path);

// (d2 + f1 * d1 + f2) mod 2^32, then mod `entry_count` (which must not be 0).
inline std::size_t displaced_index(const PathHash& h, const Displacement& d,
                                   std::size_t entry_count) {
  const std::uint32_t v = d.d2 + h.f1 * d.d1 + h.f2;
  return v % entry_count;
}

// Refers to constant data in place; copying it copies only the views.
struct AssetTable {
  std::span<const Entry> entries;
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const std::string_view> script_hashes;
  // The per-page hash map is empty in this application.

  // The decompressed file, or nothing when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  // The entry stored under exactly `path`, or null.
  const Entry* find(std::string_view path) const;

  // Further hash sources of one page: always none here.
  std::span<const std::string_view> page_script_hashes(std::string_view) const { return {}; }
};

// Brotli-decodes `compressed` into a new buffer; nothing if the stream is invalid or truncated.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size_hint = 0);

// The table generated from dist/ at build time.
AssetTable embedded_asset_table();

struct Response {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Answers one request of the content origin. `uri` is the full request address,
// `content_origin` the value of Access-Control-Allow-Origin.
Response serve(const AssetTable& table, std::string_view uri, std::string_view content_origin);

}  // namespace tamber::assets
