/*
 * Checks how the router picks a route, which patterns it refuses and what it serves. One table of
 * patterns is registered once, and a parameterized test looks up method and path pairs in it,
 * comparing the winning pattern and its captured values. The other two tests build their own
 * routers: one expects registration to fail, the other sends whole requests through serve and
 * looks at what the handler saw or what answer came back.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "support/http_testing.h"

namespace vimbrel::http {
namespace {

// Order here is no precedence: "/" stands before "GET /avatars/", yet HEAD /avatars/x.png must
// still find the latter. "/" names no method and so catches whatever the others leave; the rows
// that expect "/" depend on it, and a new pattern here can change their result.
const char* kPatterns[] = {
    "GET /api/library",          "POST /api/rescan",           "GET /api/media/{id}",
    "POST /api/media/{id}/plan", "GET /api/media/{id}/file",   "GET /api/media/{id}/hls/{rest...}",
    "GET /api/profiles",         "POST /api/profiles/select",  "POST /api/profiles",
    "POST /api/profiles/{id}",   "DELETE /api/profiles/{id}",  "GET /api/discover/{kind}/{id}",
    "POST /api/wishlist/seen",   "DELETE /api/wishlist/{kind}/{id}", "GET /app/{name}",
    "/",                         "GET /avatars/",              "GET /fonts/",
    "HEAD /api/special",         "GET /api/special",
};

Router table() {
  Router r;
  for (const char* p : kPatterns) {
    auto ok = r.handle(p, [](Request&, ResponseWriter&) {});
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT can only be used in a function
    // returning void. The error is read only when the result holds no value.
    EXPECT_TRUE(ok.has_value()) << p << ": " << (ok ? "" : ok.error().message());
  }
  return r;
}

struct MatchCase {
  const char* method;
  const char* path;
  const char* pattern;
  // In wildcard order, left to right. A row that leaves this out expects no captures at all.
  std::vector<std::pair<std::string, std::string>> values = {};
};

// Names each case in the test list by its request.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.method << " " << c.path; }

class RouterMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouterMatch, MostSpecificPatternWins) {
  // Built by the first case to run and shared by the later ones in the process, so a pattern
  // refused in table() is reported under that first case only.
  static Router r = table();
  const auto& c = GetParam();
  std::vector<std::pair<std::string, std::string>> values;
  // The result is the pattern as registered, method included: HEAD /api/library yields "GET
  // /api/library".
  EXPECT_EQ(r.match(c.method, c.path, &values), c.pattern) << c.method << " " << c.path;
  EXPECT_EQ(values, c.values) << c.method << " " << c.path;
}

// A literal segment beats a wildcard, but only among patterns that accept the method: POST
// /api/profiles/select finds the literal route, while DELETE on the same path has just {id} and
// captures "select". The rest wildcard may be empty, as in /api/media/x/hls/, where a plain
// wildcard may not.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterMatch,
    ::testing::Values(
        MatchCase{"POST", "/api/profiles/select", "POST /api/profiles/select"},
        MatchCase{"POST", "/api/profiles/abc", "POST /api/profiles/{id}", {{"id", "abc"}}},
        MatchCase{"DELETE", "/api/profiles/select", "DELETE /api/profiles/{id}", {{"id", "select"}}},
        MatchCase{"POST", "/api/profiles", "POST /api/profiles"}, MatchCase{"GET", "/api/profiles", "GET /api/profiles"},
        // A known path with another method falls to "/", never a 405.
        MatchCase{"GET", "/api/profiles/select", "/"}, MatchCase{"POST", "/api/library", "/"},
        MatchCase{"PUT", "/api/rescan", "/"}, MatchCase{"OPTIONS", "/api/library", "/"},
        // GET answers HEAD; an explicit HEAD pattern beats it.
        MatchCase{"HEAD", "/api/library", "GET /api/library"}, MatchCase{"HEAD", "/api/special", "HEAD /api/special"},
        MatchCase{"GET", "/api/special", "GET /api/special"}, MatchCase{"HEAD", "/api/rescan", "/"},
        // Wildcards: one non-empty segment; the rest wildcard takes slashes.
        MatchCase{"GET", "/api/media/0123456789abcdef", "GET /api/media/{id}", {{"id", "0123456789abcdef"}}},
        MatchCase{"GET", "/api/media/", "/"}, MatchCase{"GET", "/api/media/x/file", "GET /api/media/{id}/file", {{"id", "x"}}},
        MatchCase{"GET", "/api/media/x/hls/a/b.ts", "GET /api/media/{id}/hls/{rest...}", {{"id", "x"}, {"rest", "a/b.ts"}}},
        MatchCase{"GET", "/api/media/x/hls/", "GET /api/media/{id}/hls/{rest...}", {{"id", "x"}, {"rest", ""}}},
        MatchCase{"GET", "/api/media/x/hls", "/"}, MatchCase{"GET", "/api/media/x/file/more", "/"},
        MatchCase{"GET", "/api/discover/movie/603", "GET /api/discover/{kind}/{id}", {{"kind", "movie"}, {"id", "603"}}},
        MatchCase{"POST", "/api/wishlist/seen", "POST /api/wishlist/seen"},
        MatchCase{"DELETE", "/api/wishlist/tv/1", "DELETE /api/wishlist/{kind}/{id}", {{"kind", "tv"}, {"id", "1"}}},
        // Subtrees: the folder and everything below it, not the bare name.
        MatchCase{"GET", "/fonts/inter.woff2", "GET /fonts/"}, MatchCase{"GET", "/fonts/", "GET /fonts/"},
        MatchCase{"GET", "/fonts/a/b", "GET /fonts/"}, MatchCase{"GET", "/fonts", "/"},
        MatchCase{"POST", "/fonts/a", "/"}, MatchCase{"HEAD", "/avatars/x.png", "GET /avatars/"},
        MatchCase{"GET", "/api/library/", "/"}, MatchCase{"GET", "/API/library", "/"}, MatchCase{"GET", "/", "/"},
        MatchCase{"BREW", "/coffee", "/"}, MatchCase{"GET", "/app/vimbrel.apk", "GET /app/{name}", {{"name", "vimbrel.apk"}}}));

TEST(Router, RefusesMalformedAndConflictingPatterns) {
  struct Case {
    // Patterns registered first, which must be accepted; the refusal is then due to the last one.
    std::vector<const char*> before;
    const char* pattern;
  };
  // The last three rows overlap on a concrete request. GET /a/b fits both "GET /a/{x}" and "GET
  // /{y}/b", each fixing a segment the other leaves open. In the final row the second pattern is
  // narrower by method but wider in its first segment, so neither wins.
  Case cases[] = {
      {{}, "GET api"},
      {{}, ""},
      {{}, "GET /a/{x"},
      {{}, "GET /a/{}"},
      {{}, "GET /a/{x...}/b"},
      {{}, "GET /a/{x}/{x}"},
      {{}, "GET /a//b"},
      {{}, "G@T /a"},
      {{}, "GET /a{x}"},
      {{"GET /a"}, "GET /a"},
      // Some request matches both and neither is more specific.
      {{"GET /a/{x}"}, "GET /{y}/b"},
      {{"GET /a/"}, "/{x}/b/"},
      {{"/a/{x}"}, "GET /{y}/b"},
  };
  for (const auto& c : cases) {
    // A new router for each case, so that patterns from earlier rows cannot cause the refusal.
    Router r;
    for (const char* b : c.before) ASSERT_TRUE(r.handle(b, [](Request&, ResponseWriter&) {}).has_value()) << b;
    EXPECT_FALSE(r.handle(c.pattern, [](Request&, ResponseWriter&) {}).has_value()) << c.pattern;
  }
}

TEST(Router, ServeRunsTheRouteWithItsValuesAndAnswers404Otherwise) {
  Router r;
  std::string seen;
  ASSERT_TRUE(r.handle("GET /api/media/{id}/hls/{rest...}", [&](Request& req, ResponseWriter&) {
                 seen = std::string(req.pathValue("id")) + "|" + std::string(req.pathValue("rest"));
               }).has_value());
  // Handlers get decoded values: %61 becomes "a", giving the id "ab", and %2F becomes a slash
  // inside rest.
  auto rec = testing::run([&](Request& req, ResponseWriter& w) { r.serve(req, w); },
                          {.target = "/api/media/%61b/hls/x%2Fy.ts"});
  EXPECT_EQ(seen, "ab|x/y.ts");
  // This router has no "/" pattern, so nothing matches and serve writes the 404 itself.
  auto missing = testing::run([&](Request& req, ResponseWriter& w) { r.serve(req, w); }, {.target = "/nothing"});
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.body(), "404 page not found\n");
  EXPECT_EQ(missing.sentHeader("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing.sentHeader("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace vimbrel::http
