// The request layer: the JSON fetch, the artwork download, the key forms and the text
// helpers, against a loopback fake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "meta/metadata.h"
#include "meta/text.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::FakeService;
using testing::LogCapture;
using testing::TempDir;

// Checks the layer below the records. The first tests call plain helpers: key forms, picture
// names, years, HTML to text, and the choice of picture and trailer. The Fetch tests then run
// getJSON and download over HTTP against a fake server, each with its own folder: a test sets an
// answer with on, makes the call and reads what arrived with logged. getJSON hands a failure back
// as an error, while download returns an empty name and writes a log line, so the two are checked
// differently.
TEST(TmdbAuth, BearerTokensGoAsAHeaderOtherKeysAsAQueryValue) {
  struct Case {
    std::string key;
    bool header;
  } cases[] = {
      {"eyJhbGciOiJIUzI1NiJ9.x", true},
      {"eyJ", true},  // three characters are enough
      {"ey", false},  // a key of two characters goes in the query
      {"ab", false},
      {"0123456789abcdef", false},
      {"EYJx", false},  // the prefix is case-sensitive
  };
  for (const Case& c : cases) {
    TmdbAuth a = tmdbAuth(c.key);
    if (c.header) {
      // Exactly one header and an empty query: the key must travel in one place, or it would show
      // up in the address as well.
      EXPECT_EQ(a.headers, (std::vector<net::Header>{{"Authorization", "Bearer " + c.key}})) << c.key;
      EXPECT_TRUE(a.query.empty()) << c.key;
    } else {
      EXPECT_TRUE(a.headers.empty()) << c.key;
      EXPECT_EQ(a.query, (std::vector<std::pair<std::string, std::string>>{{"api_key", c.key}})) << c.key;
    }
  }
  // No key gives neither form, so no empty api_key or bare "Bearer" is sent.
  TmdbAuth none = tmdbAuth("");
  EXPECT_TRUE(none.headers.empty());
  EXPECT_TRUE(none.query.empty());
}

TEST(ArtName, SixteenHexDigitsOfTheAddressAndItsKind) {
  // The names are literals on purpose. Pictures already in the folder are found by name, so a
  // change in the hash or the ending would make download fetch each of them again under a new one.
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://image.tmdb.org/t/p/w780/abc.jpg", "abda4ccdce4dbb3d.jpg"},
      {"http://x/Y.PNG", "6c50f974defd30fc.png"},      // the ending counts whatever its case
      {"http://x/y.png?x=1", "bda3a889e62438d6.jpg"},  // a query after ".png" is not a PNG ending
  };
  for (const Case& c : cases) EXPECT_EQ(artName(c.url), c.name) << c.url;
  EXPECT_EQ(artName("http://x/a.jpg"), artName("http://x/a.jpg"));
  EXPECT_NE(artName("http://x/a.jpg"), artName("http://x/b.jpg"));
}

TEST(YearOf, TheFirstFourDigits) {
  // Each of the first four characters has to be a digit. A lenient number parser would accept
  // "+199" and " 1995", but both give 0 here, as does "199" for being too short. "0042" is four
  // digits and gives 42.
  struct Case {
    const char* date;
    int year;
  } cases[] = {{"2019-09-20", 2019}, {"1995", 1995}, {"", 0}, {"199", 0}, {"19x5-01-01", 0},
               {"+199-01-01", 0},    {" 1995", 0},   {"0042-01-01", 42}};
  for (const Case& c : cases) EXPECT_EQ(yearOf(c.date), c.year) << c.date;
}

TEST(Plain, TagsGoCharacterReferencesBecomeCharacters) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Two <b>friends</b> &amp; a dog. </p>", "Two friends & a dog."},
      {"&#72;&#x49;&#X4a;", "HIJ"},
      {"caf&eacute; &lt;3 &quot;x&quot;", "café <3 \"x\""},
      {"&amp no semicolon", "& no semicolon"},        // an old name stands without ";"
      {"&notin; &notit;", "∉ ¬it;"},                  // the longest full name, else the old prefix
      {"&bogus; & &#; &#xZZ;", "&bogus; & &#; &#xZZ;"},  // not references: kept
      {"&nbsp;\n <br/> text &nbsp;", "text"},          // no-break spaces are trimmed too
      {"&#0;&#x110000;&#xD800;", "\uFFFD\uFFFD\uFFFD"},  // no such characters
      {"a < b > c", "a  c"},                           // the tag pattern takes "< b >" too
      {"", ""},
  };
  // Trimming has to follow decoding, or the no-break spaces made from &nbsp; would stay at the
  // ends. Spaces inside the text are not merged: removing "< b >" leaves both of its neighbours.
  for (const Case& c : cases) EXPECT_EQ(plain(c.html), c.text) << c.html;
}

TEST(Best, TheEnglishPictureWithTheHighestVote) {
  std::vector<TmdbImage> backdrops = {{"/a.jpg", "en", 5.3}, {"/b.jpg", "en", 5.3}, {"/c.jpg", "", 9.0}};
  EXPECT_EQ(best(backdrops, false), "/a.jpg");  // equal votes: the earlier; no language: never
  // A search that starts from a best vote of 0 and takes only higher ones would return nothing
  // here.
  EXPECT_EQ(best({{"/z.jpg", "en", 0}}, false), "/z.jpg");  // a vote of 0 counts
  EXPECT_EQ(best({{"/z.jpg", "fr", 9}}, false), "");
  std::vector<TmdbImage> logos = {{"/l.svg", "en", 8}, {"/l.PNG", "en", 2}, {"/m.png", "en", 1}};
  // With true only PNG files compete, so the SVG's vote of 8 does not count and 2 beats 1. The
  // ending matches in upper case too.
  EXPECT_EQ(best(logos, true), "/l.PNG");
  // No PNG means no logo; the SVG is not used as a fallback.
  EXPECT_EQ(best({{"/l.svg", "en", 8}}, true), "");
}

TEST(Trailer, OfficialTrailerBeatsTrailerBeatsTeaser) {
  // The kind is weighed before the official mark: in the second case an official teaser loses to a
  // trailer that is not official. Videos from other sites, without a key or of another kind are
  // passed over even when nothing else is left.
  struct Case {
    std::vector<TmdbVideo> videos;
    const char* want;
  } cases[] = {
      {{{"t", "YouTube", "Teaser", false}, {"u", "YouTube", "Trailer", false}, {"o", "YouTube", "Trailer", true}}, "o"},
      {{{"t", "YouTube", "Teaser", true}, {"u", "YouTube", "Trailer", false}}, "u"},
      {{{"v", "Vimeo", "Trailer", true}}, ""},  // another site
      {{{"", "YouTube", "Trailer", true}, {"t", "YouTube", "Teaser", false}}, "t"},  // no key
      {{{"c", "YouTube", "Clip", true}}, ""},
      {{{"a", "YouTube", "Trailer", true}, {"b", "YouTube", "Trailer", true}}, "a"},  // the first of equals
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trailer(c.videos), c.want);
}

// The smallest target for getJSON: a number and a text, enough to provoke a type error without a
// whole record.
struct Shape {
  int n = 0;
  std::string s;
};
// Has to live in the same namespace as Shape, since the JSON templates were included earlier and
// find it through its argument's type.
void fromJson(json::Reader& r, Shape& v) {
  r.field("n", v.n);
  r.field("s", v.s);
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService::start();
    ASSERT_TRUE(fake);
    // Requests is given only the folder. Addresses are passed whole with each call, which lets a
    // test point it at any server.
    store = std::make_unique<Requests>(dir.path());
  }
  std::unique_ptr<FakeService> fake;
  TempDir dir;
  std::unique_ptr<Requests> store;
};

TEST_F(Fetch, StatusesBecomeNotFoundOrHostAndStatusLine) {
  fake->on("/ok", {.body = R"({"n":3,"s":"x"})"});
  fake->on("/missing", {.status = 404, .body = "{}"});
  fake->on("/busy", {.status = 503, .body = "{}"});
  fake->on("/gateway", {.status = 502, .body = "{}"});
  Shape v;
  ASSERT_TRUE(store->getJSON(fake->base() + "/ok?api_key=secret", {{"X-Extra", "1"}}, v));
  EXPECT_EQ(v.n, 3);
  auto req = fake->logged("/ok").at(0);
  // Written out instead of using userAgent, so that a change to the constant shows up here.
  EXPECT_EQ(req.headers["user-agent"], "Vimbrel/0.1 (self-hosted media server; metadata lookup)");
  EXPECT_EQ(req.headers["x-extra"], "1");

  auto missing = store->getJSON(fake->base() + "/missing", {}, v);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(errNotFound()));

  // The addresses carry a key in their query, and the expected text is the whole message: host
  // without port, then the status line.
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {{"/busy?api_key=secret", "127.0.0.1: 503 Service Unavailable"},
               {"/gateway?api_key=secret", "127.0.0.1: 502 Bad Gateway"}};
  for (const Case& c : cases) {
    auto got = store->getJSON(fake->base() + c.path, {}, v);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.text);
    EXPECT_FALSE(got.error().is(errNotFound()));
  }
}

TEST_F(Fetch, BadBodiesAreErrorsThatKeepNoAddress) {
  // The cut JSON lacks only its closing brace. That n could already be read does not make it a
  // success.
  struct Case {
    const char* name;
    FakeService::Answer answer;
  } cases[] = {
      {"cut JSON", {.body = R"({"n":3)"}},
      {"not JSON", {.contentType = "text/html", .body = "<html>hello</html>"}},
      {"wrong type", {.body = R"({"n":"three"})"}},
      {"too big", {.body = "[" + std::string(8 * 1024 * 1024, ' ') + "]"}},
  };
  for (const Case& c : cases) {
    fake->on("/bad", c.answer);
    Shape v;
    auto got = store->getJSON(fake->base() + "/bad?api_key=secret", {}, v);
    ASSERT_FALSE(got) << c.name;
    // A garbled answer must not look like "not found", which would say that the title does not
    // exist.
    EXPECT_FALSE(got.error().is(errNotFound())) << c.name;
    EXPECT_EQ(got.error().message().find("secret"), std::string::npos) << c.name << ": " << got.error().message();
    EXPECT_EQ(got.error().message().find("/bad"), std::string::npos) << c.name << ": " << got.error().message();
  }
}

TEST_F(Fetch, TransportFailuresNameTheOperationNotTheAddress) {
  // A port nobody listens on, a time-out, a redirect to a scheme other than http(s).
  fake->on("/slow", {.body = "{}", .delay = std::chrono::milliseconds(1500)});
  fake->on("/elsewhere", {.status = 302, .body = "", .headers = {{"Location", "file:///etc/passwd"}}});
  fake->on("/ftp", {.status = 301, .body = "", .headers = {{"Location", "ftp://127.0.0.1/x?api_key=secret"}}});
  // Gives up after 300 ms, well before the 1500 ms that /slow takes to answer.
  store = std::make_unique<Requests>(dir.path(), net::Client(std::chrono::milliseconds(300)));
  const std::string urls[] = {"http://127.0.0.1:1/x?api_key=secret", fake->base() + "/slow?api_key=secret",
                              fake->base() + "/elsewhere?api_key=secret", fake->base() + "/ftp?api_key=secret"};
  for (const std::string& url : urls) {
    Shape v;
    auto got = store->getJSON(url, {}, v);
    ASSERT_FALSE(got) << url;
    const std::string& text = got.error().message();
    // With no usable answer there is no status to report, so the text begins with the operation.
    // Unlike the status errors above, it leaves out even the host.
    EXPECT_TRUE(text.starts_with("Get: ")) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  }
}

TEST_F(Fetch, ARedirectToAnotherHostGetsNoKeyHeader) {
  auto other = FakeService::start();
  ASSERT_TRUE(other);
  other->on("/there", {.body = R"({"n":1})"});
  fake->on("/here", {.status = 302, .body = "", .headers = {{"Location", other->base() + "/there"}}});
  Shape v;
  ASSERT_TRUE(store->getJSON(fake->base() + "/here", tmdbAuth("eyJtoken").headers, v));
  EXPECT_EQ(v.n, 1);
  ASSERT_EQ(fake->logged("/here").size(), 1u);
  EXPECT_EQ(fake->logged("/here")[0].headers["authorization"], "Bearer eyJtoken");
  ASSERT_EQ(other->logged("/there").size(), 1u);
  EXPECT_EQ(other->logged("/there")[0].headers.count("authorization"), 0u);
  // Only the key is dropped on the way; the other header still follows the redirect.
  EXPECT_EQ(other->logged("/there")[0].headers["user-agent"], userAgent);
}

TEST_F(Fetch, DownloadKeepsEachPictureOnceUnderItsName) {
  fake->on("/pic.jpg", {.contentType = "image/jpeg", .body = testing::tinyJPEG()});
  fake->on("/logo.png", {.contentType = "image/png", .body = testing::tinyPNG()});
  const std::string jpg = fake->base() + "/pic.jpg", png = fake->base() + "/logo.png";
  // An empty address stands for "no picture", so callers can pass on a missing path without
  // checking it. It returns an empty name and sends nothing.
  EXPECT_EQ(store->download(""), "");
  EXPECT_TRUE(fake->log().empty());

  std::string name = store->download(jpg);
  EXPECT_EQ(name, artName(jpg));
  EXPECT_EQ(store->download(jpg), name);  // the file is there: no request
  EXPECT_EQ(fake->logged("/pic.jpg").size(), 1u);
  EXPECT_EQ(fake->logged("/pic.jpg")[0].headers["user-agent"], userAgent);
  EXPECT_TRUE(store->download(png).ends_with(".png"));

  std::ifstream in(dir / name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, testing::tinyJPEG());
  struct stat st {};
  ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two pictures and nothing more, so no temporary file stays behind after a download.
  EXPECT_EQ(dir.names().size(), 2u);
}

TEST_F(Fetch, DownloadKeepsNothingThatIsNotAWholePicture) {
  const std::string jpeg = testing::tinyJPEG();
  // Each case breaks one condition: type, status, content, completeness or length. In "over the
  // cap" the JPEG itself is whole and 21 MiB of zeros follow it, so the length must be what
  // refuses it.
  struct Case {
    const char* name;
    FakeService::Answer answer;
    const char* log;  // what the log line holds after the address
  } cases[] = {
      {"html", {.contentType = "text/html", .body = "<html></html>"}, ": 200 OK"},
      {"no type", {.contentType = "", .body = jpeg}, ": 200 OK"},
      {"server error", {.status = 500, .contentType = "image/jpeg", .body = jpeg}, ": 500 Internal Server Error"},
      {"gone", {.status = 404, .contentType = "image/jpeg", .body = jpeg}, ": 404 Not Found"},
      {"not a picture", {.contentType = "image/jpeg", .body = "<html>a page</html>"}, "not a whole picture"},
      {"cut JPEG", {.contentType = "image/jpeg", .body = jpeg.substr(0, jpeg.size() - 40)}, "not a whole picture"},
      {"cut PNG", {.contentType = "image/png", .body = testing::tinyPNG().substr(0, 40)}, "not a whole picture"},
      {"over the cap", {.contentType = "image/jpeg", .body = jpeg + std::string(21 * 1024 * 1024, '\0')}, "longer than"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    // The position in the table gives each case its own path and so its own picture name. A shared
    // one could let a file kept by mistake answer for the next case.
    const std::string url = fake->base() + "/p-" + std::to_string(&c - cases) + ".jpg";
    // The fake registers paths only, so the base is cut off the front of the address.
    fake->on(url.substr(fake->base().size()), c.answer);
    EXPECT_EQ(store->download(url), "") << c.name;
    ASSERT_EQ(logs.lines().size(), 1u) << c.name;
    EXPECT_TRUE(logs.lines()[0].starts_with("artwork " + url)) << logs.lines()[0];
    EXPECT_NE(logs.lines()[0].find(c.log), std::string::npos) << logs.lines()[0];
  }
  // Checked after all the cases, so a half-written file left by one of them would show here as
  // well.
  EXPECT_TRUE(dir.names().empty());
}

TEST_F(Fetch, DownloadTransportFailureIsLoggedWithoutTheAddress) {
  LogCapture logs;
  EXPECT_EQ(store->download("http://127.0.0.1:1/pic.jpg"), "");
  ASSERT_EQ(logs.lines().size(), 1u);
  // No answer came, so the line carries the transport error. The refusals in the test above name
  // the picture's address instead.
  EXPECT_TRUE(logs.lines()[0].starts_with("artwork: Get: ")) << logs.lines()[0];
  EXPECT_EQ(logs.lines()[0].find("127.0.0.1"), std::string::npos);
}

TEST_F(Fetch, DownloadIntoAFolderThatCannotBeWrittenIsLogged) {
  fake->on("/pic.jpg", {.contentType = "image/jpeg", .body = testing::tinyJPEG()});
  // The server's answer is fine and the folder does not exist, so the failure lies in the writing.
  // The caller sees the same as for a failed fetch: an empty name and one log line.
  store = std::make_unique<Requests>(dir / "no-such-folder");
  LogCapture logs;
  EXPECT_EQ(store->download(fake->base() + "/pic.jpg"), "");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("artwork: ")) << logs.lines()[0];
}

}  // namespace
}  // namespace vimbrel::meta
