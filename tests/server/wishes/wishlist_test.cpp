// The wish list through the server's own route table: wishing, listing, removing, the
// refusals, age limits, wishlist.json across a restart and when it is damaged, wishes
// moved with profiles, and arrivals in the library answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "safefile/testing.h"
#include "support/clips.h"
#include "support/log_capture.h"
#include "wishes_testing.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::fileText;
using testing::writeFile;

// Counts the writes of wishlist.json, or makes them fail, while it lives.
class WishlistWrites {
 public:
  // The hook sees both names of a rename; returning 0 lets it go on and an errno makes it fail. It
  // keeps a pointer to this object, so it must not outlive it.
  explicit WishlistWrites(bool failing = false) {
    safefile::testing::setRenameHook([this, failing](const std::string&, const std::string& to) {
      // Other files are renamed undisturbed and uncounted, and so is a wishlist.json.unreadable,
      // whose name ends differently.
      if (!to.ends_with("/wishlist.json")) return 0;
      ++count;
      return failing ? EIO : 0;
    });
  }
  // Removes the hook before the object it points to is gone; saves after the enclosing block work
  // normally again.
  ~WishlistWrites() { safefile::testing::setRenameHook({}); }
  // Counts attempts: a rename that is made to fail is counted too.
  std::atomic<int> count{0};
};

// SetUp only prepares films and title details. Each test calls start() itself, so it can first put
// files or settings in place, and calls it again to stand for a restart over the same data
// directory.
class Wishlist : public testing::Discovery {
 protected:
  void SetUp() override {
    Discovery::SetUp();
    addFilm("Heat", 1995);
    // Ties the film in the library to id 949, which is how a wish for 949 is known to be there
    // already, whatever title its details carry.
    idents["movie:heat:1995"] = {"Heat", 1995, 949, "tt0113277"};
    // The four titles cover the age rules: 7, 14 and 17, and one with no certificate and age 0.
    addDetail("movie", 5, "Five", 2000, "PG", 7);
    // The only title whose English and original names differ from its title, so that all three
    // show up in the saved file.
    auto& six = addDetail("tv", 6, "Shesh", 2010, "TV-14", 14);
    six.titleEn = "Six";
    six.orig = "Seis";
    six.imdb = "tt6";
    addDetail("movie", 7, "Seven", 1995, "R", 17);
    addDetail("movie", 8, "Unrated", 1999, "", 0);
  }
  testing::Recorder post(const std::string& kind, int id, const std::string& query = "") {
    return call("POST", "/api/wishlist" + query, strf(R"({"kind":"%s","id":%d})", kind, id));
  }
  // Keeps the order of the answer, so comparing the result checks the sorting as well. Parsing
  // throws on a body that is not JSON, so pass only successful answers.
  std::vector<std::int64_t> listed(const testing::Recorder& rec) {
    std::vector<std::int64_t> ids;
    const boost::json::value answer = boost::json::parse(rec.body());
    for (const auto& v : answer.at("wishes").as_array()) {
      ids.push_back(v.as_object().at("id").as_int64());
    }
    return ids;
  }
  // Uses EXPECT and not ASSERT for the status, since a fatal assertion cannot be used in a
  // function that returns a value.
  boost::json::value library(const std::string& remote = testing::kOwner,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto rec = call("GET", "/api/library", "", remote, std::move(headers));
    EXPECT_EQ(rec.status(), 200);
    return boost::json::parse(rec.body());
  }
};

TEST_F(Wishlist, WishesAreListedNewestFirstAndSurviveARestart) {
  start();
  auto made = post("movie", 5);
  ASSERT_EQ(made.status(), 200) << made.body();
  // The answer names pictures by the server's own art names, while wishlist.json keeps the paths
  // from the details, such as /p5x.jpg.
  const std::string poster = wishArtFile("w342", "/p5x.jpg"), backdrop = wishArtFile("w1280", "/b5x.jpg");
  EXPECT_EQ(made.body(), R"({"kind":"movie","id":5,"title":"Five","year":2000,"overview":"About Five",)"
                         R"("genres":["Drama"],"cert":"PG","poster":")" + poster + R"(","backdrop":")" + backdrop +
                             R"(","trailer":"tr5","added":1800000000000})"
                             "\n");
  // Gives the second wish a later added time, 1800000000001 against 1800000000000, so that newest
  // first has one right answer.
  advance(1ms);
  // The language of the request goes to the detail lookup and is kept in the wish as lang.
  ASSERT_EQ(post("tv", 6, "?lang=he").status(), 200);
  EXPECT_EQ(count("detail tv:6:he"), 1);

  const std::string file = wishlistFile();
  // The file holds wishes in the order they were made, 5 then 6, and keeps the age, which the
  // answer to the viewer leaves out.
  EXPECT_EQ(file, R"({"v":1,"profiles":{"":{"wishes":[{"kind":"movie","id":5,"title":"Five","year":2000,)"
                  R"("overview":"About Five","genres":["Drama"],"cert":"PG","age":7,"poster":"/p5x.jpg",)"
                  R"("backdrop":"/b5x.jpg","trailer":"tr5","added":1800000000000},)"
                  R"({"kind":"tv","id":6,"title":"Shesh","titleEn":"Six","orig":"Seis","year":2010,)"
                  R"("overview":"About Shesh","genres":["Drama"],"cert":"TV-14","age":14,"imdb":"tt6",)"
                  R"("poster":"/p6x.jpg","backdrop":"/b6x.jpg","trailer":"tr6","lang":"he","added":1800000000001}]}}})");
  struct stat st {};
  ASSERT_EQ(::stat((data / "wishlist.json").c_str(), &st), 0);
  // Only the owner of the file may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto list = call("GET", "/api/wishlist");
  EXPECT_EQ(list.sentHeader("Cache-Control"), "no-store");
  EXPECT_EQ(listed(list), (std::vector<std::int64_t>{6, 5}));

  // A new server over the same data directory: what it lists can only come from wishlist.json.
  start();
  EXPECT_EQ(call("GET", "/api/wishlist").body(), list.body());
  // The pictures of the wishes are known from the start.
  pictures["/p5x.jpg"] = testing::jpeg();
  EXPECT_EQ(call("GET", "/api/art/" + poster).status(), 200);
  EXPECT_EQ(call("POST", "/api/wishlist", "").status(), 400);
  EXPECT_EQ(wishlistFile(), file);
}

TEST_F(Wishlist, RefusalsOfAWish) {
  start();
  // Spaces after a JSON value are valid, so the 1123 bytes this makes of a good body can be
  // refused only for their length.
  const std::string pad(1100, ' ');
  // An id must be written as a plain whole number from 1 up to less than 1000000000: 1e3 is
  // refused although its value is whole, and "5" because it is a string.
  for (const std::string& body : {std::string("{not json"), std::string("[]"), std::string(""),
                                  R"({"kind":"movie","id":5})" + pad, std::string(R"({"kind":"person","id":5})"),
                                  std::string(R"({"kind":"movie"})"), std::string(R"({"kind":"movie","id":0})"),
                                  std::string(R"({"kind":"movie","id":1000000000})"),
                                  std::string(R"({"kind":"movie","id":-1})"), std::string(R"({"kind":"movie","id":"5"})"),
                                  std::string(R"({"kind":"movie","id":1e3})"), std::string(R"({"kind":5,"id":5})"),
                                  std::string(R"({"kind":"movie","id":5.5})")}) {
    auto rec = call("POST", "/api/wishlist", body);
    EXPECT_EQ(rec.status(), 400) << body.substr(0, 40);
    EXPECT_EQ(rec.body(), "bad title\n") << body.substr(0, 40);
  }
  EXPECT_FALSE(fs::exists(data / "wishlist.json"));

  auto inLibrary = post("movie", 949);
  // The title differs from the library's Heat, so the refusal below rests on the id and not on the
  // name.
  addDetail("movie", 949, "Heat Wave", 1995, "R", 17);
  inLibrary = post("movie", 949);
  EXPECT_EQ(inLibrary.status(), 409);
  EXPECT_EQ(inLibrary.body(), "That title is already in your library.\n");
  // Here 404 is an id for which no details exist; the failed lookup is answered as 502.
  auto unknown = post("movie", 404);
  EXPECT_EQ(unknown.status(), 502);
  EXPECT_EQ(unknown.body(), "Bad Gateway\n");
  EXPECT_EQ(call("GET", "/api/wishlist").body(), "{\"wishes\":[]}\n");
  // Taken only after the last request, since the handlers need the same mutex.
  MutexLock lock(s->wishList().store().mu);
  EXPECT_TRUE(s->wishList().store().data.profiles.empty()) << "a refused wish leaves no entry for the next save";
}

// Three outcomes are told apart: a new wish is 200 with a body, a repeated one is 204 without a
// body or a write, and one too many is 400.
TEST_F(Wishlist, ADuplicateAddsNothingAndThe301stIsRefused) {
  start();
  ASSERT_EQ(post("movie", 5).status(), 200);
  {
    WishlistWrites writes;
    auto again = post("movie", 5);
    EXPECT_EQ(again.status(), 204);
    EXPECT_EQ(again.body(), "");
    EXPECT_EQ(writes.count.load(), 0);
  }
  {
    MutexLock lock(s->wishList().store().mu);
    auto& list = s->wishList().store().data.profiles[""].wishes;
    // Fills the list straight in the store, counting the wish already there, until it holds
    // exactly maxWishes. Ids from 100001 up cannot clash with 5 or 6.
    for (int i = 1; list.size() < maxWishes; ++i) list.push_back(Wish{"movie", 100000 + i, strf("W%d", i)});
  }
  auto full = post("tv", 6);
  EXPECT_EQ(full.status(), 400);
  EXPECT_EQ(full.body(), "Your wishlist is full.\n");
  // The cap is checked before the details are asked for, so a full list costs no lookup.
  EXPECT_EQ(count("detail tv:6"), 0);
  // The check for a duplicate has to come before the cap, or this would be a 400.
  EXPECT_EQ(post("movie", 5).status(), 204) << "a wished title is still just wished";
}

// The cap is checked again when the wish is added: other wishes may fill the list while
// the details are asked without the lock.
TEST_F(Wishlist, TheListFilledWhileTheDetailsWereAskedIsStillFull) {
  start();
  // Runs inside the request, after its first check of the cap has passed. It takes the store's
  // mutex itself, so the test would hang if the handler held that mutex during the lookup.
  onDetail = [this](const std::string&, std::int64_t) {
    MutexLock lock(s->wishList().store().mu);
    auto& list = s->wishList().store().data.profiles[""].wishes;
    for (int i = 1; list.size() < maxWishes; ++i) list.push_back(Wish{"movie", 100000 + i, strf("W%d", i)});
  };
  auto full = post("movie", 5);
  EXPECT_EQ(full.status(), 400);
  EXPECT_EQ(full.body(), "Your wishlist is full.\n");
  MutexLock lock(s->wishList().store().mu);
  // The list is exactly full: the wish that was being looked up was not added on top.
  EXPECT_EQ(s->wishList().store().data.profiles[""].wishes.size(), maxWishes);
}

TEST_F(Wishlist, ALimitedViewerWishesAndSeesOnlyWhatItsLimitAllows) {
  start();
  const auto mum = profile("Mum", "", "127.0.0.4:1");
  // This level lets through title 5, with age 7, and refuses title 7, with age 17.
  const auto kid = profile("Kid", "kids", "127.0.0.2:1");
  auto wishAs = [&](const testing::Discovery::Viewer& v, const std::string& kind, int id) {
    return as(v, "POST", "/api/wishlist", strf(R"({"kind":"%s","id":%d})", kind, id));
  };
  EXPECT_EQ(wishAs(kid, "movie", 5).status(), 200);
  auto adult = wishAs(kid, "movie", 7);
  // The refusal is a plain 404 and does not tell the viewer that an age limit was the reason.
  EXPECT_EQ(adult.status(), 404);
  EXPECT_EQ(adult.body(), "Not Found\n");
  // A title without a certificate is refused as well: its age of 0 does not count as suitable for
  // everyone.
  EXPECT_EQ(wishAs(kid, "movie", 8).status(), 404);
  // Wishes made before the level: kept, but not shown while the level holds.
  {
    MutexLock lock(s->wishList().store().mu);
    auto& list = s->wishList().store().data.profiles[kid.id].wishes;
    list.push_back(Wish{.kind = "movie", .id = 7, .title = "Seven", .cert = "R", .age = 17});
    list.push_back(Wish{.kind = "movie", .id = 8, .title = "Unrated"});
    list.push_back(Wish{.kind = "tv", .id = 9, .title = "Seven Up", .cert = "TV-Y7", .age = 7});
  }
  // 7 and 8 are held back. 9 was stored last but has no added time, so 5 comes first: the order
  // goes by that time and not by the place in the list.
  EXPECT_EQ(listed(as(kid, "GET", "/api/wishlist")), (std::vector<std::int64_t>{5, 9}));
  EXPECT_EQ(listed(as(mum, "GET", "/api/wishlist")), (std::vector<std::int64_t>{})) << "each profile its own";
}

TEST_F(Wishlist, RemovingAWish) {
  start();
  ASSERT_EQ(post("movie", 5).status(), 200);
  ASSERT_EQ(post("tv", 6).status(), 200);
  {
    WishlistWrites writes;
    // Removing a title that was never wished succeeds too, so a repeated removal does no harm.
    EXPECT_EQ(call("DELETE", "/api/wishlist/movie/77").status(), 204);
    // Kind and id must both match: 5 is wished as a movie, not as a series.
    EXPECT_EQ(call("DELETE", "/api/wishlist/tv/5").status(), 204);
    EXPECT_EQ(writes.count.load(), 0) << "nothing removed, nothing saved";
    // The path follows the same rules for kind and id as the body of a new wish.
    for (const char* bad : {"movie/0", "movie/1e3", "person/5", "movie/-1", "movie/1000000000"}) {
      auto rec = call("DELETE", std::string("/api/wishlist/") + bad);
      EXPECT_EQ(rec.status(), 400) << bad;
      EXPECT_EQ(rec.body(), "bad title\n") << bad;
    }
    EXPECT_EQ(call("DELETE", "/api/wishlist/movie/5").status(), 204);
    EXPECT_EQ(writes.count.load(), 1);
  }
  EXPECT_EQ(listed(call("GET", "/api/wishlist")), (std::vector<std::int64_t>{6}));
  // Lookups switched off: the list is hidden, a wish can still be removed.
  cfg.NoLookup = true;
  // The changed setting is taken up by a new server, which loads the one wish still saved.
  start();
  EXPECT_EQ(call("GET", "/api/wishlist").status(), 404);
  EXPECT_EQ(call("DELETE", "/api/wishlist/tv/6").status(), 204);
  // Removing the last wish leaves the profile's entry in place, empty.
  EXPECT_EQ(wishlistFile(), R"({"v":1,"profiles":{"":{}}})");
}

// A change that cannot be written is answered 500 and taken back: no viewer is told of
// a wish, a removal or a seen arrival that a restart would undo.
TEST_F(Wishlist, AFailedSaveAnswers500AndChangesNothing) {
  start();
  ASSERT_EQ(post("movie", 5).status(), 200);
  {
    MutexLock lock(s->wishList().store().mu);
    // Gives the third case below something to mark as seen. It is put in memory only, so the file
    // does not hold it until a later save succeeds.
    s->wishList().store().data.profiles[""].arrived.push_back(
        Arrival{"movie:heat:1995", "movie", 949, "Heat", nowMs() / 1000, false});
  }
  const std::string fileBefore = wishlistFile();
  // Encodes the whole data under the mutex, so one comparison shows whether anything at all was
  // left changed.
  auto stored = [&] {
    MutexLock lock(s->wishList().store().mu);
    return *json::encode(s->wishList().store().data);
  };
  const std::string before = stored();
  struct Case {
    std::string method, target, body;
  };
  // One case for each kind of change: adding, removing and marking as seen. The same three run
  // again once saving works.
  const Case cases[] = {
      {"POST", "/api/wishlist", R"({"kind":"tv","id":6})"},
      {"DELETE", "/api/wishlist/movie/5", ""},
      {"POST", "/api/wishlist/seen", "{}"},
  };
  {
    WishlistWrites failing(true);
    vimbrel::testing::LogCapture log;
    for (const Case& c : cases) {
      auto rec = call(c.method, c.target, c.body);
      EXPECT_EQ(rec.status(), 500) << c.target;
      EXPECT_EQ(rec.body(), "could not save the wish list\n") << c.target;
      // Checked after each case, so a change that was not taken back is reported against the
      // request that made it.
      EXPECT_EQ(stored(), before) << c.target;
    }
    bool logged = false;
    for (const auto& line : log.lines()) logged |= line.starts_with("save wishlist: ");
    EXPECT_TRUE(logged);
  }
  EXPECT_EQ(wishlistFile(), fileBefore);
  EXPECT_EQ(listed(call("GET", "/api/wishlist")), (std::vector<std::int64_t>{5}));
  // Once writing works again, each change goes through.
  for (const Case& c : cases) EXPECT_LT(call(c.method, c.target, c.body).status(), 300) << c.target;
  // The repeated cases added 6 and removed 5.
  EXPECT_EQ(listed(call("GET", "/api/wishlist")), (std::vector<std::int64_t>{6}));
  // The arrival that was only in memory reaches the file with the first save that succeeds, and
  // its mark with the last.
  EXPECT_NE(wishlistFile().find(R"("seen":true)"), std::string::npos) << wishlistFile();
}

TEST_F(Wishlist, DamagedFilesAreKeptAsideAndNeverEmptiedSilently) {
  struct Case {
    const char* what;
    std::string bytes;
    // Whether a copy of the bytes is expected beside the file. Valid JSON that merely lacks
    // profiles is read as an empty list and needs none.
    bool copy;
  };
  const Case cases[] = {
      {"not JSON", "{\"v\":1,\"profiles\":{\"\":{\"wishes\":[{\"kind\"", true},
      {"JSON of another shape", R"({"v":1,"profiles":{"":{"wishes":[{"id":"five"}]}}})", true},
      {"a list", "[1,2]", true},
      {"without profiles", R"({"v":1})", false},
  };
  for (const Case& c : cases) {
    // Clears the copy of the case before, so that its presence says something about this case
    // alone.
    fs::remove(data / "wishlist.json.unreadable");
    writeFile(data / "wishlist.json", c.bytes);
    start();
    EXPECT_EQ(call("GET", "/api/wishlist").body(), "{\"wishes\":[]}\n") << c.what;
    EXPECT_EQ(fs::exists(data / "wishlist.json.unreadable"), c.copy) << c.what;
    if (c.copy) {
      EXPECT_EQ(fileText(data / "wishlist.json.unreadable"), c.bytes) << c.what;
    }
    // The next change writes a new file; the old bytes stay in their copy.
    ASSERT_EQ(post("movie", 5).status(), 200) << c.what;
    EXPECT_NE(wishlistFile().find("\"id\":5"), std::string::npos) << c.what;
  }

  // When no copy can be kept, the damaged file is never written over in this run.
  fs::remove(data / "wishlist.json.unreadable");
  // A directory with something in it stands where the copy would go, so the copy cannot be put
  // there.
  fs::create_directories(data / "wishlist.json.unreadable/in the way");
  writeFile(data / "wishlist.json", "{damaged");
  start();
  vimbrel::testing::LogCapture log;
  auto refused = post("movie", 5);
  EXPECT_EQ(refused.status(), 500);
  EXPECT_EQ(refused.body(), "could not save the wish list\n");
  // The refused save left the damaged bytes as they were, and the line below shows that the wish
  // is not kept in memory either.
  EXPECT_EQ(wishlistFile(), "{damaged");
  EXPECT_EQ(listed(call("GET", "/api/wishlist")), (std::vector<std::int64_t>{}));
  bool logged = false;
  for (const auto& line : log.lines()) logged |= line.starts_with("save wishlist: ");
  EXPECT_TRUE(logged);

  // A file that cannot be read at all is moved aside whole.
  fs::remove_all(data / "wishlist.json.unreadable");
  fs::remove(data / "wishlist.json");
  // A directory in the file's place cannot be read as a file, so there are no bytes to copy. The
  // move takes it with its contents, after which a new wishlist.json can be written.
  fs::create_directories(data / "wishlist.json/inside");
  start();
  EXPECT_TRUE(fs::is_directory(data / "wishlist.json.unreadable/inside"));
  ASSERT_EQ(post("movie", 5).status(), 200);
  EXPECT_NE(wishlistFile().find("\"id\":5"), std::string::npos);
}

TEST_F(Wishlist, WishesGoWithTheirProfile) {
  start();
  ASSERT_EQ(post("movie", 8).status(), 200);  // the anonymous viewer's, before any profile
  const auto a = profile("A", "", "127.0.0.4:1");
  const auto b = profile("B", "", "127.0.0.5:1");
  ASSERT_EQ(as(a, "POST", "/api/wishlist", R"({"kind":"movie","id":5})").status(), 200);
  ASSERT_EQ(as(b, "POST", "/api/wishlist", R"({"kind":"tv","id":6})").status(), 200);
  // Reads the keys of the store itself, which also shows entries that no viewer would list.
  auto profiles = [&] {
    std::set<std::string> keys;
    MutexLock lock(s->wishList().store().mu);
    for (const auto& [key, p] : s->wishList().store().data.profiles) keys.insert(key);
    return keys;
  };
  // Another profile remains, so B's wishes are dropped with it, from memory and from the file.
  ASSERT_EQ(call("DELETE", "/api/profiles/" + b.id).status(), 200);
  EXPECT_EQ(profiles(), (std::set<std::string>{"", a.id}));
  EXPECT_EQ(wishlistFile().find("\"id\":6"), std::string::npos);

  // The last profile hands its wishes to the anonymous viewer, replacing what it had.
  ASSERT_EQ(call("DELETE", "/api/profiles/" + a.id).status(), 200);
  EXPECT_EQ(profiles(), (std::set<std::string>{""}));
  // Only A's wish is left: the anonymous viewer's earlier wish for 8 was replaced, not merged.
  EXPECT_EQ(listed(call("GET", "/api/wishlist")), (std::vector<std::int64_t>{5}));
}

// ---- arrivals ----------------------------------------------------------------------------

TEST_F(Wishlist, WishedTitlesInTheLibraryArriveOnceAndAreShownFourteenDays) {
  // The two details reach the same library film in different ways: 949 by its id, despite the
  // longer title, and 3 by its title and year.
  addDetail("movie", 949, "Heat", 1995, "R", 17).title = "Heat (Director's Cut)";
  addDetail("movie", 3, "Heat", 1995, "R", 17);
  start();
  const auto mum = profile("Mum", "", "127.0.0.4:1");
  const std::vector<std::pair<std::string, std::string>> header = {{"X-Vimbrel-Profile", mum.token}};
  // Wished while the library did not know it (the stand-in index has no such title yet).
  {
    MutexLock lock(s->wishList().store().mu);
    auto& list = s->wishList().store().data.profiles[mum.id].wishes;
    list.push_back(Wish{.kind = "movie", .id = 949, .title = "Heat (Director's Cut)", .year = 1995});
    list.push_back(Wish{.kind = "movie", .id = 3, .title = "Heat", .year = 1995});
    list.push_back(Wish{.kind = "movie", .id = 5, .title = "Five", .year = 2000});
  }
  // Asking for the library does not look for arrivals; they appear only after the check below.
  EXPECT_EQ(library(mum.remote, header).at("arrived"), boost::json::array{});

  vimbrel::testing::LogCapture log;
  s->wishList().checkArrivals();
  // Counts wishes, not films: 949 and 3 both left the list, though they stand for one film.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"wishlist: 2 wished titles are in the library now"});
  EXPECT_EQ(listed(as(mum, "GET", "/api/wishlist")), (std::vector<std::int64_t>{5}));
  // The time is the test clock's 1800000000000 milliseconds in seconds. The raw string needs its
  // own delimiter because the title's closing bracket is followed by a quote.
  const std::string arrival = R"x({"key":"movie:heat:1995","kind":"movie","id":949,"title":"Heat (Director's Cut)","at":1800000000})x";
  // Two wishes met under the key movie:heat:1995, so only one arrival is shown, with the id and
  // title of the first.
  EXPECT_EQ(boost::json::serialize(library(mum.remote, header).at("arrived")), "[" + arrival + "]");
  EXPECT_NE(wishlistFile().find(arrival), std::string::npos);

  // Seen: marked, saved, and shown so.
  EXPECT_EQ(as(mum, "POST", "/api/wishlist/seen").status(), 204);
  // Swaps the closing brace for the seen mark. An arrival not yet seen has no such field at all.
  const std::string seen = arrival.substr(0, arrival.size() - 1) + R"(,"seen":true})";
  EXPECT_EQ(boost::json::serialize(library(mum.remote, header).at("arrived")), "[" + seen + "]");
  EXPECT_NE(wishlistFile().find(seen), std::string::npos);
  {
    WishlistWrites writes;
    EXPECT_EQ(as(mum, "POST", "/api/wishlist/seen").status(), 204);
    EXPECT_EQ(writes.count.load(), 0) << "nothing changed";
  }

  // Fourteen days on it is no longer shown, and the next check removes it.
  advance(std::chrono::hours(14 * 24) - 1s);
  EXPECT_EQ(library(mum.remote, header).at("arrived").as_array().size(), 1u);
  advance(1s);
  EXPECT_EQ(library(mum.remote, header).at("arrived"), boost::json::array{});
  // Hiding an old arrival does not touch the file; it stays there until a check runs.
  EXPECT_NE(wishlistFile().find(seen), std::string::npos);
  s->wishList().checkArrivals();
  EXPECT_EQ(wishlistFile().find("arrived"), std::string::npos);
}

TEST_F(Wishlist, ATitleThatAppearsAtARescanArrives) {
  if (!vimbrel::testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  addDetail("movie", 329865, "Arrival", 2016, "PG-13", 12);
  start();
  ASSERT_TRUE(s->refresher().toolsReady().raised());
  // Accepted because the library does not hold the film yet; wished after the clip was scanned, it
  // would be refused.
  ASSERT_EQ(post("movie", 329865).status(), 200);
  ASSERT_TRUE(vimbrel::testing::makeClip(films + "/Arrival (2016).mp4"));
  // The test never calls checkArrivals itself: the rescan has to lead to it. This id has no entry
  // in idents, so the match comes from the title and year in the clip's name.
  s->refresher().refreshNow();
  // Heat's file is not there: the library holds as many items as before, one of them new.
  EXPECT_EQ(s->library().Size(), 1u);
  EXPECT_EQ(listed(call("GET", "/api/wishlist")), (std::vector<std::int64_t>{}));
  const auto arrived = library().at("arrived").as_array();
  // Must be fatal, since the next line reads the first element.
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].at("key"), "movie:arrival:2016");
}

}  // namespace
}  // namespace vimbrel::server
