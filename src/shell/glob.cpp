#include "shell/glob.hpp"

#include <cstddef>
#include <cstdint>

namespace tamber::shell {
namespace {

// Bytes that do not begin a well-formed sequence are kept as themselves, above the code
// point range, so that an overlong form or a lone lead byte never stands in for the
// character it spells.
constexpr char32_t kRawByte = 0x110000;

// Decodes one code point at s[i] and advances i; a malformed sequence yields its first byte
// as a raw byte, and the next byte starts afresh.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    least = 0x10000;
  }
  const auto raw = [&] {
    ++i;
    return kRawByte + b0;
  };
  if (len == 0 || i + len > s.size()) return raw();
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return raw();
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return raw();
  i += len;
  return cp;
}

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

}  // namespace

std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text) {
  GlobPattern p;
  p.text_ = std::string(text);
  const std::vector<char32_t> cs = decode(text);
  for (std::size_t i = 0; i < cs.size();) {
    const char32_t c = cs[i];
    if (c == U'?') {
      p.tokens_.push_back(Token{.kind = Token::kAny, .ch = 0, .negated = false, .ranges = {}});
      ++i;
    } else if (c == U'*') {
      // A run of stars means the same as one.
      if (p.tokens_.empty() || p.tokens_.back().kind != Token::kStar)
        p.tokens_.push_back(Token{.kind = Token::kStar, .ch = 0, .negated = false, .ranges = {}});
      ++i;
    } else if (c == U'[') {
      Token t;
      t.kind = Token::kSet;
      std::size_t j = i + 1;
      if (j < cs.size() && cs[j] == U'!') {
        t.negated = true;
        ++j;
      }
      // A "]" right after the opening (or "!") is a member, not the end.
      bool first = true;
      bool closed = false;
      while (j < cs.size()) {
        if (cs[j] == U']' && !first) {
          closed = true;
          break;
        }
        first = false;
        const char32_t lo = cs[j];
        if (j + 2 < cs.size() && cs[j + 1] == U'-' && cs[j + 2] != U']') {
          const char32_t hi = cs[j + 2];
          // A range runs over code points or over raw bytes, never from one into the other.
          if (hi < lo || (lo >= kRawByte) != (hi >= kRawByte))
            return std::unexpected("invalid range in pattern " + p.text_);
          t.ranges.push_back({lo, hi});
          j += 3;
        } else {
          t.ranges.push_back({lo, lo});
          ++j;
        }
      }
      if (!closed) return std::unexpected("unclosed character set in pattern " + p.text_);
      p.tokens_.push_back(std::move(t));
      i = j + 1;
    } else {
      Token t;
      t.ch = c;
      p.tokens_.push_back(std::move(t));
      ++i;
    }
  }
  return p;
}

bool GlobPattern::token_matches(const Token& t, char32_t c) const {
  switch (t.kind) {
    case Token::kLiteral:
      return t.ch == c;
    case Token::kAny:
      return true;
    case Token::kSet: {
      bool in = false;
      for (const Range& r : t.ranges) {
        if (c >= r.first && c <= r.last) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    case Token::kStar:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  const std::vector<char32_t> cs = decode(text);
  // Greedy scan; on a mismatch, let the last star swallow one more character.
  std::size_t ti = 0, ci = 0;
  std::size_t star_t = SIZE_MAX, star_c = 0;
  while (ci < cs.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::kStar) {
      star_t = ti++;
      star_c = ci;
    } else if (ti < tokens_.size() && token_matches(tokens_[ti], cs[ci])) {
      ++ti;
      ++ci;
    } else if (star_t != SIZE_MAX) {
      ti = star_t + 1;
      ci = ++star_c;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::kStar) ++ti;
  return ti == tokens_.size();
}

}  // namespace tamber::shell
