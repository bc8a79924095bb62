#include "assetgen.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>

namespace tamber::assetgen {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

constexpr std::size_t kBucketSize = 5;  // average paths per displacement pair
constexpr int kMaxKeys = 64;

// Tries one key; nothing when some bucket finds no free displacement.
std::optional<Placement> try_key(std::span<const std::string> paths, std::uint64_t key) {
  const std::size_t n = paths.size();
  const std::size_t bucket_count = (n + kBucketSize - 1) / kBucketSize;
  std::vector<assets::PathHash> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = assets::hash_path(key, paths[i]);
    buckets[hashes[i].g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> by_size(bucket_count);
  std::iota(by_size.begin(), by_size.end(), 0);
  std::stable_sort(by_size.begin(), by_size.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  Placement p;
  p.hash_key = key;
  p.displacements.assign(bucket_count, {0, 0});
  constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  p.order.assign(n, kFree);
  // Slots taken by the bucket being tried carry its generation, so a failed try needs no undo.
  std::vector<std::uint64_t> trial(n, 0);
  std::uint64_t generation = 0;
  std::vector<std::size_t> slots;

  for (std::size_t b : by_size) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) break;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++generation;
        slots.clear();
        const assets::Displacement d{d1, d2};
        bool ok = true;
        for (std::size_t i : bucket) {
          const std::size_t s = assets::displaced_index(hashes[i], d, n);
          if (p.order[s] != kFree || trial[s] == generation) {
            ok = false;
            break;
          }
          trial[s] = generation;
          slots.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < bucket.size(); ++k) p.order[slots[k]] = bucket[k];
        p.displacements[b] = d;
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return p;
}

int window_bits(std::size_t size) {
  int w = BROTLI_MIN_WINDOW_BITS;
  while (w < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << w) - 16 < size) ++w;
  return w;
}

// Brotli stream of uncompressed meta-blocks (RFC 7932 section 9.2), bits packed from the
// least significant end.
std::vector<std::uint8_t> store(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int used = 0;
  auto put = [&](std::uint32_t value, int bits) {
    acc |= value << used;
    used += bits;
    while (used >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      used -= 8;
    }
  };
  auto align = [&] {
    if (used > 0) put(0, 8 - used);
  };
  put(0, 1);  // WBITS: a 64 KiB window; uncompressed data refers to nothing before it
  constexpr std::size_t kBlock = 1 << 16;  // the most that four length nibbles hold
  for (std::size_t pos = 0; pos < bytes.size(); pos += kBlock) {
    const std::size_t len = std::min(kBlock, bytes.size() - pos);
    put(0, 1);                                     // ISLAST
    put(0, 2);                                     // MNIBBLES: 4
    put(static_cast<std::uint32_t>(len - 1), 16);  // MLEN - 1
    put(1, 1);                                     // ISUNCOMPRESSED
    align();
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
               bytes.begin() + static_cast<std::ptrdiff_t>(pos + len));
  }
  put(1, 1);  // ISLAST
  put(1, 1);  // ISLASTEMPTY
  align();
  return out;
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  const int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool starts_with_nocase(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() < pos + word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[pos + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_nocase(std::string_view text, std::size_t pos, std::string_view word) {
  for (; pos + word.size() <= text.size(); ++pos) {
    if (starts_with_nocase(text, pos, word)) return pos;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of a start tag from `pos` (just after its name) to its ">".
// Returns the position after ">" and whether a src attribute was among them.
std::pair<std::size_t, bool> read_tag(std::string_view html, std::size_t pos) {
  bool has_src = false;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '>') return {pos + 1, has_src};
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    std::string name;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      name.push_back(lower(html[pos++]));
    }
    if (name == "src") has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const std::size_t close = html.find(html[pos], pos + 1);
        pos = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return {html.size(), has_src};
}

// A C++ string literal for arbitrary bytes (octal escapes cannot run into the next character).
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

std::expected<Placement, std::string> place(std::span<const std::string> paths,
                                            std::uint64_t seed) {
  std::vector<std::string_view> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  if (auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    return std::unexpected("duplicate path: " + std::string(*dup));
  }
  std::uint64_t state = seed;
  if (paths.empty()) return Placement{splitmix64(state), {}, {}};
  for (int attempt = 0; attempt < kMaxKeys; ++attempt) {
    if (auto p = try_key(paths, splitmix64(state))) return std::move(*p);
  }
  return std::unexpected("no key places all " + std::to_string(paths.size()) + " paths");
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, Compression c) {
  if (c.store) return store(bytes);
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(c.quality, window_bits(bytes.size()), BROTLI_MODE_GENERIC,
                             bytes.size(), bytes.data(), &size, out.data())) {
    // Only an undersized buffer fails, and the bound above rules that out.
    std::fputs("brotli compression failed\n", stderr);
    std::abort();
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr)) {
    std::fputs("SHA-256 failed\n", stderr);
    std::abort();
  }
  return "'sha256-" + base64(digest, len) + "'";
}

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.substr(pos).starts_with("<!--")) {
      const std::size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const std::size_t after_name = pos + 7;
    if (!starts_with_nocase(html, pos, "<script") ||
        (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      ++pos;
      continue;
    }
    const auto [body, has_src] = read_tag(html, after_name);
    std::size_t end = find_nocase(html, body, "</script");
    if (end == std::string_view::npos) end = html.size();
    if (!has_src) out.push_back(sha256_source(html.substr(body, end - body)));
    pos = end;
  }
  return out;
}

std::expected<std::vector<SourceFile>, std::string> read_folder(
    const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<SourceFile> files;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::follow_directory_symlink, ec);
  if (ec) return std::unexpected("cannot read " + folder.string() + ": " + ec.message());
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("cannot read " + folder.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return std::unexpected("cannot open " + it->path().string());
    SourceFile f;
    f.path = std::string("/").append(it->path().lexically_relative(folder).generic_string());
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read " + it->path().string());
    files.push_back(std::move(f));
  }
  if (ec) return std::unexpected("cannot read " + folder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

std::vector<std::string> script_hashes(std::span<const SourceFile> files) {
  std::vector<std::string> out;
  for (const SourceFile& f : files) {
    if (!f.path.ends_with(".html")) continue;
    const std::string_view text(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
    for (std::string& h : inline_script_hashes(text)) {
      if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(std::move(h));
    }
  }
  return out;
}

std::expected<std::string, std::string> generate_source(std::vector<SourceFile> files,
                                                        Compression c, std::uint64_t seed) {
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  std::vector<std::string> paths;
  for (const SourceFile& f : files) paths.push_back(f.path);
  auto placement = place(paths, seed);
  if (!placement) return std::unexpected(placement.error());
  const std::vector<std::string> hashes = script_hashes(files);

  std::ostringstream o;
  o << "// Generated by tamber-assetgen from the front-end folder; do not edit.\n"
       "#include \"assets/asset_table.hpp\"\n\n"
       "namespace tamber::assets {\n";
  if (!files.empty()) {
    o << "namespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::vector<std::uint8_t> data = compress(files[i].bytes, c);
      o << "// " << literal(files[i].path) << ", " << files[i].bytes.size() << " bytes\n"
        << "constexpr std::uint8_t k_data_" << i << "[] = {";
      for (std::size_t k = 0; k < data.size(); ++k) {
        o << (k % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(data[k]) << ',';
      }
      o << "\n};\n\n";
    }
    o << "constexpr Entry k_entries[] = {\n";
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
      const std::size_t i = placement->order[slot];
      o << "    {std::string_view{" << literal(files[i].path) << ", " << files[i].path.size()
        << "}, k_data_" << i << ", " << files[i].bytes.size() << "},\n";
    }
    o << "};\n\nconstexpr Displacement k_displacements[] = {\n";
    for (const assets::Displacement& d : placement->displacements) {
      o << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    }
    o << "};\n\n";
    if (!hashes.empty()) {
      o << "constexpr std::string_view k_script_hashes[] = {\n";
      for (const std::string& h : hashes) o << "    " << literal(h) << ",\n";
      o << "};\n\n";
    }
    o << "}  // namespace\n\n";
  }
  o << "AssetTable embedded_asset_table() {\n";
  if (files.empty()) {
    o << "  return {};\n";
  } else {
    o << "  return {k_entries, 0x" << std::hex << placement->hash_key << std::dec
      << "ULL, k_displacements, " << (hashes.empty() ? "{}" : "k_script_hashes") << "};\n";
  }
  o << "}\n\n}  // namespace tamber::assets\n";
  return o.str();
}

std::expected<OwnedTable, std::string> OwnedTable::build(std::vector<SourceFile> files,
                                                         std::optional<Compression> c,
                                                         std::uint64_t seed) {
  OwnedTable t;
  std::vector<std::string> paths;
  for (const SourceFile& f : files) paths.push_back(f.path);
  auto placement = place(paths, seed);
  if (!placement) return std::unexpected(placement.error());
  t.hash_key_ = placement->hash_key;
  t.displacements_ = placement->displacements;
  t.hash_texts_ = script_hashes(files);
  for (const std::string& h : t.hash_texts_) t.hashes_.push_back(h);
  std::vector<std::size_t> sizes;
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    SourceFile& f = files[placement->order[slot]];
    t.paths_.push_back(std::move(f.path));
    sizes.push_back(c ? f.bytes.size() : 0);
    t.data_.push_back(c ? compress(f.bytes, *c) : std::move(f.bytes));
  }
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    t.entries_.push_back({t.paths_[slot], t.data_[slot], sizes[slot]});
  }
  return t;
}

assets::AssetTable OwnedTable::view() const {
  return {entries_, hash_key_, displacements_, hashes_};
}

}  // namespace tamber::assetgen
