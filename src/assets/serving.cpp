/*
 * Turns a request URI into an asset-table key and answers with the asset's bytes, its content type
 * and a CORS origin header. request_path cuts the query, fragment, origin and one trailing slash,
 * then percent-decodes. serve tries four candidate paths in order, normalising each with
 * lookup_key, and repairs UTF-8 in HTML bodies before returning them. The UTF-8 checks are split:
 * valid_utf8_prefix finds the first bad byte quickly, and repair_utf8 goes on from there with
 * valid_sequence. A request that matches no candidate gets status 500 with a plain-text message.
 */
#include "assets/serving.hpp"

#include <array>
#include <cstring>

#include "assets/asset_table.hpp"
#include "assets/content_type.hpp"

namespace tamber::assets {
namespace {

// Value of one hex digit in either case, or -1 so callers can reject the escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The part of `uri` after "scheme://authority"; `uri` itself when it has no origin.
std::string_view without_origin(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  // A "://" at index 0 means an empty scheme, so "://x/y" is kept whole as a path.
  if (sep == std::string_view::npos || sep == 0) return uri;
  for (char c : uri.substr(0, sep)) {
    if (!is_scheme_char(c)) return uri;
  }
  const std::size_t path = uri.find('/', sep + 3);
  return path == std::string_view::npos ? std::string_view{} : uri.substr(path);
}

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the bytes to replace.
std::size_t valid_sequence(std::span<const std::uint8_t> s, std::size_t i, std::size_t& bad) {
  const std::uint8_t c = s[i];
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the first continuation byte: E0 needs A0..BF (no overlong forms), ED needs 80..9F
  // (no surrogates), F0 needs 90..BF and F4 needs 80..8F (nothing past U+10FFFF). C0, C1 and
  // F5..FF fall to the else branch.
  std::uint8_t lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running off the end counts as invalid too. For E2 82 41, k=2 fails and bad=2, so E2 82
    // becomes one U+FFFD and 41 is examined again.
    if (i + k >= s.size() || s[i + k] < lo || s[i + k] > hi) {
      bad = k;  // the lead byte and the continuations that still fitted
      return 0;
    }
    // Only the first continuation has the narrowed range; later ones take any 80..BF.
    lo = 0x80;
    hi = 0xbf;
  }
  return need + 1;
}

// Length of the longest valid UTF-8 prefix; ASCII runs are skipped a word at a time.
std::size_t valid_utf8_prefix(std::span<const std::uint8_t> s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    if (s[i] < 0x80) {
      std::uint64_t word;
      // memcpy gives an unaligned load; the mask tests the high bit of all 8 bytes. On a hit the
      // byte loop below finds the exact position.
      while (i + 8 <= s.size()) {
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
      }
      while (i < s.size() && s[i] < 0x80) ++i;
      continue;
    }
    const std::size_t n = valid_sequence(s, i, bad);
    // Stops at the first invalid sequence, so i is the index where repair must begin.
    if (n == 0) break;
    i += n;
  }
  return i;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "i + 2 < size" requires both digits to be present, so a trailing "%4" is copied as is. A
    // decoded "%2F" becomes '/', which lookup_key then treats as a separator.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string request_path(std::string_view uri) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view rest = without_origin(uri);
  // Only one slash is removed: "docs/" becomes "docs", so the candidate "docs/index.html" can
  // match, and "/" becomes "", which is served as "index.html".
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = percent_decode(rest);
  if (path.empty()) return "index.html";
  // Only one leading slash is removed here; lookup_key skips any further empty components.
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string lookup_key(std::string_view candidate) {
  std::string key;
  key.reserve(candidate.size() + 1);
  std::size_t start = 0;
  // "<=" lets the last component, which ends at size, be handled; start = size + 1 then ends the
  // loop. Empty components are skipped, so "a//b\c" becomes "/a/b/c". Components "." and ".." are
  // kept unchanged.
  while (start <= candidate.size()) {
    std::size_t end = candidate.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = candidate.size();
    if (end > start) {
      key.push_back('/');
      key.append(candidate.substr(start, end - start));
    }
    start = end + 1;
  }
  // "" or "///" becomes "/".
  if (key.empty()) key.push_back('/');
  return key;
}

void repair_utf8(std::vector<std::uint8_t>& text) {
  // Valid input returns here without any copy.
  std::size_t i = valid_utf8_prefix(text), bad = 0;
  if (i == text.size()) return;  // the usual case: valid, left untouched

  std::vector<std::uint8_t> out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i));
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    const std::size_t n = valid_sequence(text, i, bad);
    if (n == 0) {
      // The UTF-8 encoding of U+FFFD. Advancing by bad skips the lead byte and the continuations
      // that fitted, so the byte that broke the sequence is tried again as a new start.
      out.insert(out.end(), {0xef, 0xbf, 0xbd});
      i += bad;
    } else {
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                 text.begin() + static_cast<std::ptrdiff_t>(i + n));
      i += n;
    }
  }
  text = std::move(out);
}

Response serve(const AssetTable& table, std::string_view uri, std::string_view content_origin) {
  const std::string path = request_path(uri);
  // Tried in this order: the exact path, the path with ".html", the path as a directory index,
  // then the root "index.html" for any path that matched nothing else.
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              "index.html"};
  Response r;
  for (const std::string& candidate : candidates) {
    auto body = table.get(lookup_key(candidate));
    if (!body) continue;
    // Only HTML candidates are repaired. The type comes from the request path, not from the
    // candidate, so "about" served from "about.html" is typed by "about".
    if (candidate.ends_with(".html")) repair_utf8(*body);
    r.status = 200;
    r.headers = {{"Content-Type", std::string(content_type(path, *body))},
                 {"Access-Control-Allow-Origin", std::string(content_origin)}};
    r.body = std::move(*body);
    return r;
  }
  // Reached only when even "index.html" is absent from the table.
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"},
               {"Access-Control-Allow-Origin", std::string(content_origin)}};
  const std::string text = "asset not found: " + path;
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace tamber::assets
