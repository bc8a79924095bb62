/*
 * Parses and prints Semantic Versioning strings. parse_semver first cuts off the text after the
 * first '+' as build metadata, then the text after the first '-' as the pre-release. Each of these
 * is checked as dot-separated identifiers, and the rest must be exactly three decimal numbers. For
 * example, "1.2.3-rc.1+b.5" gives build "b.5", pre-release "rc.1" and core "1.2.3". to_string
 * rebuilds the text and adds each suffix only when it is non-empty.
 */
#include "app/semver.hpp"

#include <limits>

namespace tamber::app {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Rejects empty or non-digit input, and a leading zero unless the number is "0" itself, so "01"
// fails. The overflow test keeps v * 10 + d within uint64 before each step, so a value one past
// the maximum is reported as too large instead of wrapping.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (s.empty() || !all_digits(s)) {
    return std::unexpected("invalid " + std::string(what) + " version number");
  }
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(std::string(what) + " version number has a leading zero");
  }
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return std::unexpected(std::string(what) + " version number is too large");
    }
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric pre-release identifiers
// take no leading zero.
std::expected<void, std::string> check_identifiers(std::string_view s, bool pre_release) {
  // Walks the identifiers from dot to dot. An empty input, a leading or trailing dot or ".."
  // yields an empty identifier and fails, so "1.2.3-" is rejected. Leading zeros matter only for
  // all-digit pre-release identifiers, so build metadata may contain "007" but a pre-release may
  // not.
  const std::string what = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // When no dot is left, npos as the count takes the rest of the string as the last identifier.
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return std::unexpected("empty " + what + " identifier");
    for (char c : id) {
      if (!is_ident_char(c)) return std::unexpected("invalid character in " + what);
    }
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      return std::unexpected("numeric pre-release identifier has a leading zero");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build_metadata.empty()) s += "+" + build_metadata;
  return s;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    const std::string_view build = core.substr(plus + 1);
    if (auto ok = check_identifiers(build, false); !ok) return std::unexpected(ok.error());
    v.build_metadata = std::string(build);
    core = core.substr(0, plus);
  }
  // The '+' part is already removed here, so a '-' inside build metadata is never taken as the
  // pre-release start. The first '-' starts the pre-release, and later hyphens, as in "a-b", stay
  // part of it.
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = core.substr(dash + 1);
    if (auto ok = check_identifiers(pre, true); !ok) return std::unexpected(ok.error());
    v.pre_release = std::string(pre);
    core = core.substr(0, dash);
  }
  const std::size_t d1 = core.find('.');
  const std::size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  // Fewer than two dots leaves d2 at npos, and a third dot means four parts, so both fail. Empty
  // parts such as "1..3" get past this check but are then rejected by parse_number.
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) {
    return std::unexpected("expected major.minor.patch");
  }
  auto major = parse_number(core.substr(0, d1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace tamber::app
