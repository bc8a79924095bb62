/*
 * Table-driven checks of GlobPattern. compile turns a pattern into a matcher or an error, and
 * matches tests the whole text. In a pattern, ? stands for one character and * for any run,
 * including slashes and the empty run. Bracket sets take ranges and ! for negation. Each case also
 * checks that the compiled pattern keeps its source text. A second table pins down malformed
 * UTF-8: each stray byte is one character that matches only itself. compile refuses sets that are
 * unclosed or reversed.
 */
#include "shell/glob.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"

namespace tamber::shell {
namespace {

// One row holds the pattern, the text to try, and whether the whole text must match.
struct Case {
  const char* pattern;
  const char* text;
  bool match;
};

class AclGlob : public ::testing::TestWithParam<Case> {};

TEST_P(AclGlob, MatchesWholeTextCaseSensitively) {
  const Case& c = GetParam();
  auto p = GlobPattern::compile(c.pattern);
  // Every case here must compile. On failure this prints the compile error instead of going on to
  // the dereference below.
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->matches(c.text), c.match) << c.pattern << " vs " << c.text;
  // text() must give back the pattern exactly as written.
  EXPECT_EQ(p->text(), c.pattern);
}

// case_name turns the index and both strings into the parameter's test name.
std::string AclGlobName(const ::testing::TestParamInfo<Case>& info) {
  const auto& p = info.param;
  return tamber::testing::case_name(info.index, std::string(p.pattern) + " vs " + p.text);
}

// These cases show * crossing slashes, a ] right after [ taken as a member, a - at the end of a
// set taken literally, and a well-formed multibyte sequence filling a single ? rather than one per
// byte.
INSTANTIATE_TEST_SUITE_P(
    AclCases, AclGlob,
    ::testing::Values(
        Case{"main", "main", true}, Case{"main", "Main", false}, Case{"main", "MAIN", false},
        Case{"main", "main2", false}, Case{"main", "mai", false}, Case{"main", "xmain", false},
        Case{"main", "", false}, Case{"", "", true}, Case{"", "a", false},
        Case{"m?in", "main", true}, Case{"m?in", "min", false}, Case{"m?in", "maain", false},
        Case{"*", "", true}, Case{"*", "a/b/c", true}, Case{"main*", "main/sub", true},
        Case{"https://*", "https://example.com/a?b", true},
        Case{"https://*", "HTTPS://example.com", false}, Case{"https://*", "https:/", false},
        Case{"https://*", "xhttps://a", false}, Case{"mailto:*", "mailto:", true},
        Case{"a*b*c", "aXbYc", true}, Case{"a*b*c", "abc", true}, Case{"a*b*c", "aXbY", false},
        Case{"*ab", "aab", true}, Case{"*a*a", "aaa", true}, Case{"*a*a", "ab", false},
        Case{"a**b", "axyb", true}, Case{"*.localhost", "a.b.localhost", true},
        Case{"*.localhost", "localhost", false}, Case{"[abc]x", "bx", true},
        Case{"[abc]x", "dx", false}, Case{"[a-c]", "b", true}, Case{"[a-c]", "d", false},
        Case{"[a-c]", "B", false}, Case{"[!a-c]", "d", true}, Case{"[!a-c]", "a", false},
        Case{"[!a-c]", "", false}, Case{"[]]", "]", true}, Case{"[!]]", "]", false},
        Case{"[!]]", "x", true}, Case{"[a-]", "-", true}, Case{"[*]", "*", true},
        Case{"[*]", "a", false}, Case{"[?]", "?", true}, Case{"[0-9][0-9]", "42", true},
        Case{"[0-9][0-9]", "4x", false}, Case{"?", "\xc3\xa9", true}, Case{"??", "\xc3\xa9", false},
        Case{"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true}, Case{"?", "\xff", true}),
    AclGlobName);

// Malformed UTF-8 never reads as the character it spells: each of its bytes is one character
// that matches only the same byte.
INSTANTIATE_TEST_SUITE_P(
    MalformedUtf8, AclGlob,
    ::testing::Values(
        // overlong forms
        Case{"main", "m\xc1\xa1in", false}, Case{"https://*", "\xc1\xa8ttps://x", false},
        Case{"http://*", "http:\xc0\xaf/x", false}, Case{"http://*", "http:/\xe0\x80\xafx", false},
        Case{"a/b",
             "a\xf0\x80\x80\xaf"
             "b",
             false},
        Case{"[!b]", "\xc1\xa1", false}, Case{"m??in", "m\xc1\xa1in", true},
        Case{"m\xc1\xa1in", "m\xc1\xa1in", true}, Case{"m\xc1\xa1in", "main", false},
        // lone and stray bytes against the characters they would spell
        Case{"\xc3\xad", "\xed", false}, Case{"\xed", "\xc3\xad", false},
        Case{"\xed", "\xed", true}, Case{"\xc2\x80", "\x80", false}, Case{"[\xed]", "\xed", true},
        Case{"[\xed]", "\xc3\xad", false}, Case{"[\xc3\xa0-\xc3\xbf]", "\xed", false},
        // cut short
        Case{"\xc3\xa2?", "\xe2\x82", false}, Case{"??", "\xe2\x82", true},
        Case{"?", "\xe2\x82", false},
        // surrogates
        Case{"[\xed\x9f\xbf-\xee\x80\x80]", "\xed\xa0\x80", false},
        Case{"?", "\xed\xa0\x80", false}, Case{"???", "\xed\xbf\xbf", true},
        // beyond U+10FFFF
        Case{"?", "\xf4\x90\x80\x80", false}, Case{"????", "\xf4\x90\x80\x80", true},
        Case{"?", "\xf5\x80\x80\x80", false},
        // the well-formed edges stay one character each
        Case{"?", "\xc2\x80", true}, Case{"?", "\xe0\xa0\x80", true},
        Case{"?", "\xed\x9f\xbf", true}, Case{"?", "\xee\x80\x80", true},
        Case{"?", "\xf0\x90\x80\x80", true}, Case{"?", "\xf4\x8f\xbf\xbf", true}),
    AclGlobName);

// [] is refused because a ] right after [ or [! is a member, as []] shows, so it cannot close the
// set. [z-a] is refused because its range runs backwards.
TEST(AclGlobCompile, RefusesMalformedSets) {
  // A range from a code point into raw bytes spans nothing a pattern means.
  for (const char* bad : {"[abc", "[", "[!", "[]", "main[", "[z-a]", "[a-\xff]"}) {
    EXPECT_FALSE(GlobPattern::compile(bad).has_value()) << bad;
  }
}

// Equality compares the pattern text, so patterns that differ only in case are unequal.
TEST(AclGlobCompile, EqualityFollowsText) {
  EXPECT_EQ(*GlobPattern::compile("main"), *GlobPattern::compile("main"));
  EXPECT_NE(*GlobPattern::compile("main"), *GlobPattern::compile("Main"));
}

}  // namespace
}  // namespace tamber::shell
