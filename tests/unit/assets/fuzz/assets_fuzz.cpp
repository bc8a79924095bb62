// Feeds arbitrary request addresses through the content server and the table lookup.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "assets/content_type.hpp"
#include "assets/serving.hpp"

namespace {

using namespace tamber::assets;

// `__builtin_trap` stops the process whether or not NDEBUG is set, so the fuzzer sees every failed
// check as a crash.
#define CHECK(cond) \
  if (!(cond)) __builtin_trap()

std::vector<std::uint8_t> compress(std::string_view s) {
  // The buffer is sized by the encoder's worst-case bound plus slack. `n` goes in as the capacity
  // and comes back as the number of bytes written, which the resize keeps.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  std::size_t n = out.size();
  // Quality 5, window 16, generic mode; a false return means the encoder failed, and the check
  // traps.
  CHECK(BrotliEncoderCompress(5, 16, BROTLI_MODE_GENERIC, s.size(),
                              reinterpret_cast<const std::uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// A front-end-like table. The key is searched so that these few paths fall on distinct slots
// under one fixed displacement pair; the fuzzer needs no generator.
struct Fixture {
  std::vector<std::string> paths{"/index.html",
                                 "/tamber-stock/index.html",
                                 "/tamber-stock/manifest.webmanifest",
                                 "/assets/qz-zoomhud.js",
                                 "/assets/tamber-prices.json",
                                 "/assets/appicons/tamber-stock-180.png",
                                 "/assets/icons/stock.png",
                                 "/assets/logo.svg",
                                 "/latin1.html",
                                 "/empty.txt"};
  std::vector<std::string> contents{"<!doctype html><title>redirect</title>",
                                    "<!doctype html><title>stock</title>",
                                    "{\"name\":\"Tamber Stock\"}",
                                    "(()=>{})();",
                                    "{\"a\":1}",
                                    std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
                                    "\xef\xbb\xbfplain",
                                    "<?xml version=\"1.0\"?><svg/>",
                                    "<p>gr\xfc\xdf</p>",
                                    ""};
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<Entry> entries;
  Displacement displacements[1] = {{3, 7}};
  AssetTable table;

  // Tries keys from 1 upward until every path hashes to a different slot under the single
  // displacement pair. With n paths and n slots, `owner` then maps each slot to exactly one path
  // index.
  Fixture() {
    const std::size_t n = paths.size();
    std::uint64_t key = 1;
    for (;; ++key) {
      std::vector<int> owner(n, -1);
      bool ok = true;
      for (std::size_t i = 0; i < n && ok; ++i) {
        const std::size_t s = displaced_index(hash_path(key, paths[i]), displacements[0], n);
        // A slot that is already owned ends the inner loop, and the next key is tried.
        ok = owner[s] < 0;
        owner[s] = static_cast<int>(i);
      }
      if (!ok) continue;
      // `data[s]` is the compressed content of the path that owns slot `s`, so the entry in slot
      // `s` below pairs that path with its own bytes.
      for (std::size_t i = 0; i < n; ++i) data.push_back(compress(contents[owner[i]]));
      for (std::size_t s = 0; s < n; ++s) entries.push_back({paths[owner[s]], data[s]});
      break;
    }
    table = {entries, key, displacements, {}};
    // Each fixture path must find its own entry, which confirms the placement before any input is
    // fuzzed.
    for (const std::string& p : paths) CHECK(table.find(p) && table.find(p)->path == p);
  }
};

// Bytes count as valid UTF-8 exactly when repairing them changes nothing.
bool valid_utf8(const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> copy = b;
  repair_utf8(copy);
  return copy == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and then shared by every fuzz input.
  static const Fixture f;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const Response r = serve(f.table, input, "tamber://localhost");
  // The redirect page is always there, so every request finds a file.
  CHECK(r.status == 200);
  // Exactly two headers, Content-Type first, and the origin header echoes the origin given to
  // `serve`.
  CHECK(r.headers.size() == 2 && r.headers[0].first == "Content-Type" &&
        r.headers[1].second == "tamber://localhost");

  const std::string path = request_path(input);
  const std::string key = lookup_key(path);
  // Whatever the input, the normalised key starts with "/" and has no doubled slashes or
  // backslashes.
  CHECK(key.front() == '/' && key.find("//") == std::string::npos &&
        key.find('\\') == std::string::npos);

  // The lookup hits only on the exact bytes.
  if (const Entry* e = f.table.find(input)) CHECK(e->path == input);
  // Every fixture body except the one for "/empty.txt" is non-empty, so a hit that returns an
  // empty body would mean a decompression fault.
  if (auto body = f.table.get(input)) CHECK(input == "/empty.txt" || !body->empty());

  std::vector<std::uint8_t> text(data, data + size);
  repair_utf8(text);
  CHECK(valid_utf8(text));
  // Repair never shortens the input; it only replaces bytes.
  CHECK(text.size() >= size);
  (void)content_type(path, {data, size});
  return 0;
}
