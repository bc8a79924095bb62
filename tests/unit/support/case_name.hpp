// Readable names for the cases of parameterised tests.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tamber::testing {

// "<index>_<words of the case>": the index keeps names unique, the words say which case failed.
// GoogleTest takes letters, digits and "_" only, so every other run of characters becomes one "_".
inline std::string case_name(std::size_t index, std::string_view text) {
  constexpr std::size_t kMaxLength = 64;
  std::string out = std::to_string(index);
  bool gap = true;
  for (unsigned char c : text) {
    if (out.size() >= kMaxLength) break;
    if (std::isalnum(c)) {
      if (gap) out += '_';
      out += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

}  // namespace tamber::testing
