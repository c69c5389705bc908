/*
 * Sends requests to the three PageFiles routes over a small tree held in memory and checks status,
 * body and caching headers. Expected tags come from a separate SHA-256 computation, so the served
 * tag is not compared with itself. Other tests call PageTags directly to check repeated lookups,
 * unknown names, the size of its cache and use from several threads. The last two tests turn to
 * the tree built into the program.
 */
#include "server/front/pagefiles.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

using testing::Recorder;
using testing::RequestSpec;

const std::string kIndex = "<!doctype html><title>t</title>";
const std::string kScript = "console.log(1)";
const std::string kStyle = "body{margin:0}";
// The length 7 is needed because the literal contains a zero byte: built from the pointer alone,
// the string would stop after "wOF2". With the 200 letters the font is 207 bytes long.
const std::string kFont = std::string("wOF2\0\x01\x02", 7) + std::string(200, 'f');
const std::string kAvatar = "\x89PNG....";

// Names have no leading slash, while request targets do. fonts and avatars have no index.html,
// which is why their folder paths are expected to be not found, unlike /docs/.
web::Files tree() {
  return web::Files({
      {"index.html", kIndex},
      {"app.js", kScript},
      {"app.css", kStyle},
      {"manifest.json", "{}"},
      {"docs/index.html", "<p>docs</p>"},
      {"fonts/inter.woff2", kFont},
      {"fonts/LICENSE.txt", "license"},
      {"avatars/cat.png", kAvatar},
  });
}

// The tag computed independently: SHA-256, first 10 bytes, lower-case hex, quoted.
std::string expectedTag(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  std::string tag = "\"";
  char hex[3];
  for (int i = 0; i < 10; ++i) {
    // Two digits with a leading zero keep the length fixed: byte 0x0a gives "0a". The buffer holds
    // those two digits and the closing zero.
    std::snprintf(hex, sizeof hex, "%02x", md[i]);
    tag += hex;
  }
  return tag + "\"";
}

// Each test gets its own tree and PageFiles, so tags cached by one test cannot affect another.
class PageFilesTest : public ::testing::Test {
 protected:
  Recorder files(const RequestSpec& spec) { return run(&PageFiles::serveFiles, spec); }
  Recorder avatars(const RequestSpec& spec) { return run(&PageFiles::serveAvatars, spec); }
  Recorder fonts(const RequestSpec& spec) { return run(&PageFiles::serveFonts, spec); }

  // Must stay above pages_: members are initialised in the order they are declared, and pages_ is
  // built from this one.
  web::Files tree_ = tree();
  PageFiles pages_{tree_};

 private:
  // Takes the route as a pointer to member, so the three helpers differ in nothing but the method
  // they name.
  Recorder run(void (PageFiles::*route)(http::Request&, http::ResponseWriter&), const RequestSpec& spec) {
    return testing::run([&](http::Request& r, http::ResponseWriter& w) { (pages_.*route)(r, w); }, spec);
  }
};

// Every miss must look the same, whatever caused it. It carries no tag and no caching rule, so
// headers meant for a real file cannot slip onto the error answer.
void expectNotFound(const Recorder& rec) {
  EXPECT_EQ(rec.status(), 404);
  EXPECT_EQ(rec.body(), "404 page not found\n");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(rec.sent().has("Etag"));
  EXPECT_FALSE(rec.sent().has("Cache-Control"));
}

TEST_F(PageFilesTest, RootIsTheIndexWithItsTag) {
  Recorder rec = files({.target = "/"});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), kIndex);
  EXPECT_EQ(rec.sentHeader("Etag"), expectedTag(kIndex));
  // Ten bytes make 20 hex digits, and the two quotes bring it to 22.
  EXPECT_EQ(rec.sentHeader("Etag").size(), 22u);
  // no-cache lets a browser keep the copy but makes it ask again before each use, which is what
  // the tag is for.
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-cache");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rec.sentHeader("Content-Length"), std::to_string(kIndex.size()));
  EXPECT_FALSE(rec.sent().has("Last-Modified"));
}

// Tagged files must come with no-cache, and the others with neither header. The style sheet is on
// the untagged side even though PageTags can compute a tag for it, so the choice lies with the
// route.
TEST_F(PageFilesTest, ScriptsAndDataAreTaggedOtherFilesAreNot) {
  struct Case {
    std::string target;
    std::string body;
    bool tagged;
    std::string type;
  };
  const Case cases[] = {
      {"/app.js", kScript, true, "text/javascript; charset=utf-8"},
      {"/manifest.json", "{}", true, "application/json"},
      {"/index.html", kIndex, true, "text/html; charset=utf-8"},
      {"/app.css", kStyle, false, "text/css; charset=utf-8"},
      {"/fonts/LICENSE.txt", "license", false, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    Recorder rec = files({.target = c.target});
    EXPECT_EQ(rec.status(), 200) << c.target;
    EXPECT_EQ(rec.body(), c.body) << c.target;
    EXPECT_EQ(rec.sentHeader("Content-Type"), c.type) << c.target;
    if (c.tagged) {
      EXPECT_EQ(rec.sentHeader("Etag"), expectedTag(c.body)) << c.target;
      EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-cache") << c.target;
    } else {
      EXPECT_FALSE(rec.sent().has("Etag")) << c.target;
      EXPECT_FALSE(rec.sent().has("Cache-Control")) << c.target;
    }
  }
}

TEST_F(PageFilesTest, MatchingTagIsNotModified) {
  const std::string tag = expectedTag(kIndex);
  // The accepted forms are the exact tag, the weak form, a list with the tag in second place, and
  // the star. The star is wrapped in std::string because all elements of the braced list must have
  // one type.
  for (const std::string& inm : {tag, "W/" + tag, "\"0000\", " + tag, std::string("*")}) {
    Recorder rec = files({.target = "/", .headers = {{"If-None-Match", inm}}});
    EXPECT_EQ(rec.status(), 304) << inm;
    EXPECT_EQ(rec.body(), "") << inm;
    EXPECT_EQ(rec.sentHeader("Etag"), tag) << inm;
    // With no body sent, headers describing one must be gone too; the tag stays.
    EXPECT_FALSE(rec.sent().has("Content-Type")) << inm;
    EXPECT_FALSE(rec.sent().has("Content-Length")) << inm;
  }
  // This tag has the right shape, 20 hex digits in quotes, but another value, so the whole page is
  // sent again.
  Recorder stale = files({.target = "/", .headers = {{"If-None-Match", "\"0123456789abcdef0123\""}}});
  EXPECT_EQ(stale.status(), 200);
  EXPECT_EQ(stale.body(), kIndex);
}

TEST_F(PageFilesTest, HeadSendsHeadersOnly) {
  Recorder rec = files({.method = "HEAD", .target = "/app.js"});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "");
  // The length is the one a GET would report, 14 for this script, although the body is empty.
  EXPECT_EQ(rec.sentHeader("Content-Length"), std::to_string(kScript.size()));
  EXPECT_EQ(rec.sentHeader("Etag"), expectedTag(kScript));
}

// Other methods get the same 404 as an unknown name, not a 405. Lower-case "get" is among them
// because HTTP method names are case-sensitive.
TEST_F(PageFilesTest, OnlyGetAndHeadAreServed) {
  for (std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get"}) {
    SCOPED_TRACE(method);
    expectNotFound(files({.method = method, .target = "/"}));
    expectNotFound(files({.method = method, .target = "/app.js"}));
  }
}

// Covers names in the wrong case, folders without an index, a file name with a slash after it, and
// paths that climb out of the tree, both plain and with the dots written as %2e.
TEST_F(PageFilesTest, UnknownNamesAreNotFound) {
  for (std::string target : {"/nope.html", "/app.JS", "/fonts", "/fonts/", "/avatars/", "/index.html/",
                             "/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/docs/../../x"}) {
    SCOPED_TRACE(target);
    expectNotFound(files({.target = target}));
  }
}

TEST_F(PageFilesTest, FolderPathServesItsIndex) {
  Recorder rec = files({.target = "/docs/"});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "<p>docs</p>");
  EXPECT_EQ(rec.sentHeader("Etag"), expectedTag("<p>docs</p>"));
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-cache");
  // Without the slash it names a file, which the tree does not hold.
  expectNotFound(files({.target = "/docs"}));
}

TEST_F(PageFilesTest, AvatarsAreCachedForAMonth) {
  Recorder rec = avatars({.target = "/avatars/cat.png"});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), kAvatar);
  // 2592000 seconds are 30 days. Without a tag the browser relies on this age alone.
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "public, max-age=2592000");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "image/png");
  EXPECT_FALSE(rec.sent().has("Etag"));
  expectNotFound(avatars({.target = "/avatars/dog.png"}));
}

TEST_F(PageFilesTest, Woff2FontsAreImmutableAndOpenToAllOrigins) {
  Recorder rec = fonts({.target = "/fonts/inter.woff2"});
  EXPECT_EQ(rec.status(), 200);
  // Compared inside EXPECT_TRUE, so a failure does not print the binary bytes.
  EXPECT_TRUE(rec.body() == kFont);
  EXPECT_EQ(rec.sentHeader("Content-Type"), "font/woff2");
  // 31536000 seconds are 365 days.
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(rec.sentHeader("Access-Control-Allow-Origin"), "*");

  // The long cache time and the open origin belong to the woff2 file, not to the route: the
  // licence text served by the same route gets neither.
  Recorder other = fonts({.target = "/fonts/LICENSE.txt"});
  EXPECT_EQ(other.status(), 200);
  EXPECT_FALSE(other.sent().has("Cache-Control"));
  EXPECT_FALSE(other.sent().has("Access-Control-Allow-Origin"));

  Recorder missing = fonts({.target = "/fonts/missing.woff2"});
  expectNotFound(missing);
}

TEST_F(PageFilesTest, RangesAreServed) {
  Recorder rec = fonts({.target = "/fonts/inter.woff2", .headers = {{"Range", "bytes=4-9"}}});
  EXPECT_EQ(rec.status(), 206);
  // Both ends of a range are included, so 4-9 is six bytes: the last three of the font's header
  // and the first three letters f.
  EXPECT_TRUE(rec.body() == kFont.substr(4, 6));
  EXPECT_EQ(rec.sentHeader("Content-Range"), "bytes 4-9/" + std::to_string(kFont.size()));

  Recorder beyond = files({.target = "/app.js", .headers = {{"Range", "bytes=1000-"}}});
  EXPECT_EQ(beyond.status(), 416);
  EXPECT_EQ(beyond.sentHeader("Content-Range"), "bytes */" + std::to_string(kScript.size()));
}

// Each kind of name is asked for twice, so the second answer must agree with the first, whether
// the name is known or not. "../app.js" must not be resolved to app.js.
TEST(PageTags, CachedPerNameAndEmptyForUnknownNames) {
  web::Files files = tree();
  PageTags tags(files);
  const std::string first = tags.tag("app.js");
  EXPECT_EQ(first, expectedTag(kScript));
  EXPECT_EQ(tags.tag("app.js"), first);
  EXPECT_EQ(tags.tag("app.css"), expectedTag(kStyle));
  EXPECT_EQ(tags.tag("missing.js"), "");
  EXPECT_EQ(tags.tag("missing.js"), "");
  EXPECT_EQ(tags.tag(""), "");
  EXPECT_EQ(tags.tag("../app.js"), "");
}

// Any caller may ask for any name outside /api/: names the tree does not hold must leave
// the cache as it was, however many there are.
TEST(PageTags, UnknownNamesNeverGrowTheCache) {
  web::Files files = tree();
  PageTags tags(files);
  tags.tag("app.js");
  // Sets the starting point. If the known name had not been stored, an unchanged size after the
  // loop would prove nothing.
  ASSERT_EQ(tags.size(), 1u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(tags.tag("x" + std::to_string(i) + ".js"), "");
  EXPECT_EQ(tags.size(), 1u);
}

TEST(PageTags, SafeFromManyThreads) {
  web::Files files = tree();
  PageTags tags(files);
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized later, so each thread can write its own element
  // without a lock.
  std::vector<std::string> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) seen[i] = tags.tag(k % 2 ? "index.html" : "nope");
      // Known and unknown names alternate in the loop to mix both paths. This last call leaves the
      // tag of a known name in the slot, which is read after all threads have joined.
      seen[i] = tags.tag("index.html");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, expectedTag(kIndex));
}

TEST(PageFilesEmbedded, ServesTheBuiltInIndex) {
  PageFiles pages(web::Files::embedded());
  Recorder rec = testing::run([&](http::Request& r, http::ResponseWriter& w) { pages.serveFiles(r, w); }, {});
  ASSERT_EQ(rec.status(), 200);
  // Stops the test on a null result, since the next line dereferences the same lookup.
  ASSERT_NE(web::Files::embedded().find("index.html"), nullptr);
  EXPECT_EQ(rec.body(), web::Files::embedded().find("index.html")->data);
  EXPECT_EQ(rec.sentHeader("Etag"), expectedTag(rec.body()));
}

// The built-in tree holds the page's whole file set.
TEST(PageFilesEmbedded, HoldsThePagesFiles) {
  const web::Files& tree = web::Files::embedded();
  for (std::string_view name : {"index.html", "avatars.js", "manifest.json", "hls.min.js", "qrcode.js", "icon-32.png",
                                "icon-192.png", "icon-512.png", "mark.png", "avatars/bichon.jpg", "avatars/bichon-s.jpg",
                                "avatars/headphones.jpg", "fonts/OFL-Inter.txt", "fonts/OFL-Heebo.txt", "wizard/1.webp",
                                "wizard/5.webp"}) {
    EXPECT_NE(tree.find(name), nullptr) << name;
  }
  // Fonts are counted rather than named, so files can be added or renamed as long as at least five
  // woff2 files remain.
  int fonts = 0;
  for (const web::File& f : tree.all()) {
    if (f.name.starts_with("fonts/") && f.name.ends_with(".woff2")) ++fonts;
    // No hidden file may be in the tree, at the top or inside a folder: ".x" is caught by the
    // first test and "fonts/.x" by the second.
    EXPECT_FALSE(f.name.starts_with('.') || f.name.find("/.") != std::string_view::npos) << f.name;
  }
  EXPECT_GE(fonts, 5);
}

}  // namespace
}  // namespace vimbrel::server
