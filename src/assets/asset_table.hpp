// The front end's files, compiled into the executable and looked up by URL path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamber::assets {

struct Entry {
  std::string_view path;                 // "/" + path below dist/
  std::span<const std::uint8_t> data;    // brotli-compressed bytes
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Refers to constant data in place; copying it copies only the views.
struct AssetTable {
  std::span<const Entry> entries;
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const std::string_view> script_hashes;
  // The per-page hash map is empty in this application.

  // The decompressed file, or nothing when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
};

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
