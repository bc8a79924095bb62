// Placeholder until the generated table and its lookup land.
#include "assets/asset_table.hpp"

namespace tamber::assets {

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view) const {
  return std::nullopt;
}

AssetTable embedded_asset_table() { return {}; }

Response serve(const AssetTable&, std::string_view, std::string_view content_origin) {
  Response r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(content_origin)}};
  std::string_view text = "asset not found: index.html";
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace tamber::assets
