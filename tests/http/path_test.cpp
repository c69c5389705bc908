/*
 * Checks that a request target is reduced to one decoded, cleaned path plus an undecoded query, or
 * is refused. A table fixes the expected result for chosen spellings, and a random run then checks
 * the properties that any accepted path must have. parseTarget is the entry point for both,
 * cleanPath serves to confirm that its output is already clean, and parseQuery is tested
 * separately on a query string.
 */
#include "http/path.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "support/shown.h"

namespace vimbrel::http {
namespace {

// One row of the table. Rows that leave out the query expect an empty one, which covers both "/a"
// style targets and "/a?".
struct TargetCase {
  const char* target;
  const char* path;  // nullptr: refused
  const char* query = "";
};

// Names each case in the test list by its target.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << testing::shown(c.target); }

// Adds nothing to the gtest base; it only ties the row type to the suite name used below.
class TargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTest, ParsesToTheOneDecodedCleanPath) {
  const auto& c = GetParam();
  auto t = parseTarget(c.target);
  if (c.path == nullptr) {
    EXPECT_FALSE(t.has_value()) << c.target << " gave " << (t ? t->path : "");
    // A refused target has no path or query to compare, and c.path is null here, so the checks
    // below must not run.
    return;
  }
  ASSERT_TRUE(t.has_value()) << c.target << ": " << t.error().message();
  EXPECT_EQ(t->path, c.path) << c.target;
  EXPECT_EQ(t->rawQuery, c.query) << c.target;
}

// Escapes are decoded before dot segments are resolved: "/api/x%2F..%2Flibrary" becomes
// "/api/x/../library" and then "/api/library". The query is split off first and stays raw, so
// "x=%2F..&y" comes back unchanged. Among the refused bytes, %c0%af is an overlong slash,
// %ed%a0%80 a surrogate, %f4%90%80%80 lies above U+10FFFF and %e2%82 is cut short.
INSTANTIATE_TEST_SUITE_P(
    Spellings, TargetTest,
    ::testing::Values(
        TargetCase{"/", "/"}, TargetCase{"/api/library", "/api/library"},
        // Every spelling of one path gives that path.
        TargetCase{"//api/library", "/api/library"}, TargetCase{"/api//library", "/api/library"},
        TargetCase{"/api/./library", "/api/library"}, TargetCase{"/api/x/../library", "/api/library"},
        TargetCase{"/%61pi/library", "/api/library"}, TargetCase{"/api%2Flibrary", "/api/library"},
        TargetCase{"/api%2flibrary", "/api/library"}, TargetCase{"/api/%2e/library", "/api/library"},
        TargetCase{"/api/x/%2e%2e/library", "/api/library"}, TargetCase{"/api/x%2F..%2Flibrary", "/api/library"},
        TargetCase{"http://example.com/api/library", "/api/library"},
        TargetCase{"HTTP://example.com:80/api/library?a=1", "/api/library", "a=1"},
        TargetCase{"http://example.com", "/"},
        // Never above the root.
        TargetCase{"/../../etc/passwd", "/etc/passwd"}, TargetCase{"/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd"},
        TargetCase{"/..%2f..%2fetc", "/etc"}, TargetCase{"/a/b/..", "/a"}, TargetCase{"/a/b/../", "/a/"},
        TargetCase{"/..", "/"}, TargetCase{"/./", "/"},
        // A folder path keeps its final slash; letter case is kept.
        TargetCase{"/fonts/", "/fonts/"}, TargetCase{"/fonts/./", "/fonts/"}, TargetCase{"/fonts//", "/fonts/"},
        TargetCase{"/api/library/", "/api/library/"}, TargetCase{"/API/Library", "/API/Library"},
        TargetCase{"/api/library?x=%2F..&y", "/api/library", "x=%2F..&y"}, TargetCase{"/a?", "/a"},
        TargetCase{"/%C3%A9t%C3%A9", "/\xc3\xa9t\xc3\xa9"}, TargetCase{"/a+b", "/a+b"},
        // Refused: malformed escapes, control characters, invalid UTF-8, other forms.
        TargetCase{"/%zz", nullptr}, TargetCase{"/%4", nullptr}, TargetCase{"/%", nullptr},
        TargetCase{"/a%00b", nullptr}, TargetCase{"/a%0Ab", nullptr}, TargetCase{"/a%0db", nullptr},
        TargetCase{"/a%7f", nullptr}, TargetCase{"/%ff", nullptr}, TargetCase{"/%c0%af", nullptr},
        TargetCase{"/%ed%a0%80", nullptr}, TargetCase{"/%f4%90%80%80", nullptr}, TargetCase{"/%e2%82", nullptr},
        TargetCase{"api/library", nullptr}, TargetCase{"*", nullptr}, TargetCase{"", nullptr},
        TargetCase{"/a#b", nullptr}, TargetCase{"ftp://x/a", nullptr}));

// Whatever the spelling, the path that comes out is canonical: cleaning it again changes
// nothing, and it holds no empty, "." or ".." segment. So a check on the path sees the
// very string the router matches.
TEST(Path, AnySpellingGivesACanonicalPath) {
  // Each piece is valid by itself and stays valid when joined to others, so every target built
  // here must parse. A bare "?" starts the query, while "%3F" stays in the path as a character.
  const char* pieces[] = {"/", "//", ".", "..", "%2e", "%2E%2e", "%2F", "%2f", "a", "api", "%61", "library", "?", "%3F",
                          "x", "%25", "~", ";", "%20", "+"};
  // The fixed seed lets a failing round be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 20000; ++round) {
    // The leading slash keeps the target in the accepted form even when no pieces are added; up to
    // nine follow.
    std::string target = "/";
    int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) target += pieces[pick(rng)];
    auto t = parseTarget(target);
    ASSERT_TRUE(t.has_value()) << target;
    const std::string& p = t->path;
    // Cleaning twice giving the same result would also hold for a function that changed nothing,
    // so the checks below look for the forbidden segments directly.
    ASSERT_EQ(cleanPath(p), p) << target;
    ASSERT_EQ(p.front(), '/');
    ASSERT_EQ(p.find("//"), std::string::npos) << target << " -> " << p;
    ASSERT_EQ(p.find("/./"), std::string::npos) << target << " -> " << p;
    ASSERT_EQ(p.find("/../"), std::string::npos) << target << " -> " << p;
    // The searches above need a slash after the dots, so a dot segment at the very end is checked
    // here.
    ASSERT_FALSE(p.ends_with("/.") || p.ends_with("/..")) << target << " -> " << p;
  }
}

// Pairs are split at "&" before decoding, so the malformed "bad=%zz" is dropped without losing its
// neighbours. The empty pair in "&&" is skipped, "d" gets an empty value, and both "a" entries
// remain, in order of appearance.
TEST(Path, QueryParametersDecodeOnePairAtATime) {
  auto q = parseQuery("a=1&b=x+y&c=%2F&bad=%zz&&d&a=2&e=");
  std::vector<std::pair<std::string, std::string>> want = {{"a", "1"}, {"b", "x y"}, {"c", "/"},
                                                           {"d", ""},  {"a", "2"},   {"e", ""}};
  EXPECT_EQ(q, want);
}

}  // namespace
}  // namespace vimbrel::http
