/*
 * Tests the key and label helpers in app.hpp: z85_encode against a fixed vector, make_invoke_key
 * for length, characters and freshness, and valid_window_label against a table of cases.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/app.hpp"

namespace tamber::shell {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  const std::uint8_t bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Eight bytes give ten characters: every four bytes become five.
  EXPECT_EQ(z85_encode(bytes, sizeof bytes), "HelloWorld");
}

TEST(InvokeKey, TwentyPrintableCharactersNewEachTime) {
  // The 85 characters a key may use.
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string key = make_invoke_key();
    ASSERT_EQ(key.size(), 20u);
    for (char c : key) {
      EXPECT_NE(alphabet.find(c), std::string::npos) << key;
      // Keys travel in a JS string literal and an HTTP header.
      EXPECT_NE(c, '\'');
      EXPECT_NE(c, '"');
      EXPECT_NE(c, '\\');
    }
    seen.insert(key);
  }
  // All 64 keys differ.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(WindowLabel, Rules) {
  struct Case {
    const char* label;
    bool valid;
  } cases[] = {
      {"main", true},   {"Main-2", true},     {"a/b:c_d", true}, {"", false},
      {"main window", false}, {"main.1", false}, {"fenster\xc3\xa4", false}, {"x*", false},
  };
  // Letters, digits, "-", "/", ":" and "_" are accepted; an empty label, space, dot, "*" and
  // non-ASCII bytes are refused.
  for (const auto& c : cases) EXPECT_EQ(valid_window_label(c.label), c.valid) << c.label;
}

}  // namespace
}  // namespace tamber::shell
