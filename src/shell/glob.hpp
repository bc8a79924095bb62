// Glob patterns over labels and addresses: whole text, case-sensitive.
// "?" is one character, "*" any run (including "/"), "[...]" a set or range, "[!...]" its
// complement. Characters are UTF-8 code points; each byte of a malformed sequence (overlong,
// surrogate, out of range, stray or cut short) counts as one character that matches only itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tamber::shell {

class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> compile(std::string_view text);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

  // Patterns are equal when compiled from the same text.
  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.text_ == b.text_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum Kind { kLiteral, kAny, kStar, kSet } kind = kLiteral;
    char32_t ch = 0;            // kLiteral
    bool negated = false;       // kSet
    std::vector<Range> ranges;  // kSet
  };

  bool token_matches(const Token& t, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace tamber::shell
