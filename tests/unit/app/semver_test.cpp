/*
 * Checks parse_semver against Semantic Versioning 2.0.0 text. Accepted strings must parse into
 * major, minor, patch, prerelease and build fields and print back unchanged through to_string.
 * Refused strings must yield an error with a non-empty message.
 */
#include "app/semver.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"

namespace tamber::app {
namespace {

struct Valid {
  const char* text;
  // Prerelease and build are stored without their leading '-' or '+', and are empty when absent.
  SemVer expected;
};

class AppSemVerValid : public ::testing::TestWithParam<Valid> {};

TEST_P(AppSemVerValid, ParsesAndPrintsBack) {
  const Valid& c = GetParam();
  auto v = parse_semver(c.text);
  ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
  EXPECT_EQ(*v, c.expected);
  // The round trip must be exact, so the printer adds no normalisation.
  EXPECT_EQ(v->to_string(), c.text);
}

std::string AppSemVerValidName(const ::testing::TestParamInfo<Valid>& info) {
  const auto& p = info.param;
  return tamber::testing::case_name(info.index, std::string(p.text));
}

// The largest 64-bit value is accepted as a major number. Leading zeros are allowed in build
// metadata ("001") and in alphanumeric prerelease identifiers ("0a").
INSTANTIATE_TEST_SUITE_P(
    AppCases, AppSemVerValid,
    ::testing::Values(
        Valid{"1.0.0", {1, 0, 0, "", ""}}, Valid{"0.0.0", {0, 0, 0, "", ""}},
        Valid{"10.20.30", {10, 20, 30, "", ""}}, Valid{"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
        Valid{"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
        Valid{"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
        Valid{"1.0.0-x-y.7.z.92", {1, 0, 0, "x-y.7.z.92", ""}},
        Valid{"1.0.0-0a", {1, 0, 0, "0a", ""}}, Valid{"1.0.0-alpha+001", {1, 0, 0, "alpha", "001"}},
        Valid{"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
        Valid{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
        Valid{"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
        Valid{"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}}),
    AppSemVerValidName);

class AppSemVerInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(AppSemVerInvalid, IsRefused) {
  auto v = parse_semver(GetParam());
  EXPECT_FALSE(v.has_value()) << GetParam();
  // The guard ensures error() is only read when parsing failed.
  if (!v) {
    EXPECT_FALSE(v.error().empty());
  }
}

std::string AppSemVerInvalidName(const ::testing::TestParamInfo<const char*>& info) {
  const auto& p = info.param;
  return tamber::testing::case_name(info.index, std::string(p));
}

// Refused input includes missing or extra parts, leading zeros in version numbers and in numeric
// prerelease identifiers ("01"), empty identifiers, whitespace, a "v" prefix and a second '+'.
// Also refused are an underscore and one past the 64-bit maximum.
INSTANTIATE_TEST_SUITE_P(AppCases, AppSemVerInvalid,
                         ::testing::Values("", "1", "1.0", "1.0.0.0", "1..0", "01.0.0", "1.01.0",
                                           "1.0.01", "v1.0.0", "-1.0.0", "a.b.c", " 1.0.0",
                                           "1.0.0 ", "1.0.0-", "1.0.0+", "1.0.0-01",
                                           "1.0.0-alpha..1", "1.0.0-alpha.", "1.0.0-al_pha",
                                           "1.0.0+a+b", "1.0.0+a..b", "1.0.0-+b",
                                           "18446744073709551616.0.0", "1.0.x"),
                         AppSemVerInvalidName);

}  // namespace
}  // namespace tamber::app
