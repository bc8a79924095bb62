/*
 * Checks that tamber::desktop::script() equals the JavaScript source read from DESKTOP_JS_PATH
 * with its one "@BACKEND_KV@" placeholder replaced by the back-end base read from
 * BACKEND_BASE_PATH, minus that base's final slash.
 */
#include "desktop/desktop_script.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DesktopScript, EmbedsTheSourceWithTheBackEndFilledIn) {
  const std::string base = read_file(BACKEND_BASE_PATH);
  ASSERT_EQ(base.size(), 46u);
  ASSERT_EQ(base.back(), '/');
  const std::string kv = base.substr(0, base.size() - 1);

  std::string expected = read_file(DESKTOP_JS_PATH);
  const std::string placeholder = "@BACKEND_KV@";
  const auto at = expected.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  // Exactly one placeholder is required, because replace below fills only the first and a second
  // one would stay unfilled in the expected text.
  ASSERT_EQ(expected.find(placeholder, at + 1), std::string::npos);
  expected.replace(at, placeholder.size(), kv);

  // Byte for byte, so escapes, semicolons and non-ASCII text survive the build.
  EXPECT_EQ(tamber::desktop::script(), expected);
  EXPECT_NE(tamber::desktop::script().find("const KV = '" + kv + "';"), std::string_view::npos);
}

}  // namespace
