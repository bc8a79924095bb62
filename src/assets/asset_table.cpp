/*
 * Looks up embedded front-end files through a perfect-hash table and brotli-decodes them on
 * demand. A path's keyed hash yields three parts: one selects a displacement pair, and the other
 * two combine with it to pick the single candidate entry. The candidate is accepted only if its
 * stored path matches exactly.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

#include "assets/siphash.hpp"

namespace tamber::assets {

// Splits the 128-bit keyed hash into g (the high half of h1), f1 (the low half of h1) and f2 (the
// low half of h2).
PathHash hash_path(std::uint64_t hash_key, std::string_view path) {
  const Hash128 h = siphash13_128(0, hash_key, path);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

const Entry* AssetTable::find(std::string_view path) const {
  // Returns null for an empty table, which also keeps the modulo operations below from dividing by
  // zero.
  if (entries.empty() || displacements.empty()) return nullptr;
  const PathHash h = hash_path(hash_key, path);
  const Displacement& d = displacements[h.g % displacements.size()];
  const Entry& e = entries[displaced_index(h, d, entries.size())];
  // Every path lands on some slot, so this exact comparison is what rejects paths that are not in
  // the table.
  return e.path == path ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const Entry* e = find(path);
  if (!e) return std::nullopt;
  return decompress(e->data, e->size);
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size_hint) {
  struct Free {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Free> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  // Without a size hint the buffer starts at four times the input plus 64, so 100 compressed bytes
  // start with 464.
  std::vector<std::uint8_t> out(size_hint ? size_hint : compressed.size() * 4 + 64);
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  std::size_t produced = 0;
  for (;;) {
    // The pointers are recomputed on every pass because the resize below may move the buffer.
    // `produced` carries the write position across the resize.
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not what was stored.
        if (avail_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace tamber::assets
