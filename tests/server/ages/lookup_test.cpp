// The lookup switch (which titles may be looked up online) and POST /api/lookup/forget.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "server/ages/lookup_internal.h"
#include "server/lookup_testing.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using lookuptesting::LookupServer;

// The test creates none of these paths, so each answer must come from the spelling alone. Dots are
// resolved on both sides before elements are compared: "/m/Films/../Other/a.mkv" becomes
// "/m/Other/a.mkv" and falls outside "/m/Films", though its text begins with that name.
TEST(UnderDir, WholePathElementsLetterCaseCounting) {
  struct Case {
    const char* path;
    const char* dir;
    bool inside;
  } cases[] = {
      {"/m/Films", "/m/Films", true},  // the folder itself
      {"/m/Films/Heat.mkv", "/m/Films", true},
      {"/m/Films/a/b/c.mkv", "/m/Films/", true},
      {"/m/Films//a/./b.mkv", "/m/Films", true},
      {"/m/FilmsX/a.mkv", "/m/Films", false},  // a name that merely starts the same way
      {"/m/Films/../Other/a.mkv", "/m/Films", false},
      {"/m/Films/../Films/a.mkv", "/m/Films", true},
      {"/m/films/a.mkv", "/m/Films", false},  // Linux names: case counts
      {"/m/Other/a.mkv", "/m/Films/../Other", true},
      {"/m", "/m/Films", false},
      {"/m/Films/a.mkv", "/", true},
      {"m/Films/a.mkv", "/m/Films", false},  // a relative path is never inside a rooted folder
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a wrong one, and the message names
  // the pair that failed.
  for (const Case& c : cases) EXPECT_EQ(underDir(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

using LookupSwitch = LookupServer;

// Each row starts its own server with one setting and asks about all five titles, so a row checks
// both what is refused and what stays allowed.
TEST_F(LookupSwitch, FoldersAndTheWholeLibrary) {
  // Five keys stand for six items: heat1 and heat2 are two parts of one title and share the first
  // key.
  const std::string heat = meta::Key(heat1), sol = meta::Key(solaris), upKey = meta::Key(up),
                    matrixKey = meta::Key(matrix), officeKey = meta::Key(office);
  struct Case {
    const char* name;
    bool noLookup;
    std::vector<std::string> dirs;
    std::vector<std::string> refused;  // of the five keys; the others are allowed
  } cases[] = {
      {"nothing switched off", false, {}, {}},
      {"all off, whatever the folders", true, {other}, {heat, sol, upKey, matrixKey, officeKey, "movie:unknown:0"}},
      // Heat has one part under Films and one outside: one is enough.
      {"one folder", false, {films}, {heat, matrixKey}},
      {"the other part's folder", false, {other}, {heat, upKey}},
      {"a name starting the same way", false, {filmsX}, {sol}},
      {"a final slash and a dot", false, {shows + "/./"}, {officeKey}},
      {"a way out of the folder", false, {films + "/../Other"}, {heat, upKey}},
      {"not a folder of the library", false, {media + "/Film"}, {}},
      {"other letter case", false, {media + "/films"}, {}},
      {"empty, blank and relative entries", false, {"", "   ", "Films", "../m/Films"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Config for each row keeps the folders of the row before from carrying over.
    Config cfg;
    cfg.NoLookup = c.noLookup;
    cfg.NoLookupDirs = c.dirs;
    // The last row's server goes before the next one starts, so the two never overlap.
    s.reset();
    start(cfg);
    for (const std::string& key : {heat, sol, upKey, matrixKey, officeKey}) {
      // A key missing from the row's list must be allowed, so an empty list demands that all five
      // titles may be looked up.
      const bool refused = std::find(c.refused.begin(), c.refused.end(), key) != c.refused.end();
      EXPECT_EQ(s->ages().lookupAllowed(key), !refused) << key;
    }
    // This asks by item instead of by key. With only Films switched off, heat2's own file lies
    // outside that folder, yet it is refused because it shares its title with heat1.
    EXPECT_EQ(s->ages().lookupAllowedInfo(heat2), std::find(c.refused.begin(), c.refused.end(), heat) == c.refused.end());
    // A key no item has is refused only when everything is.
    EXPECT_EQ(s->ages().lookupAllowed("movie:unknown:0"), !c.noLookup);
  }
}

// The store asks the switch before a lookup, and the library answer shows the switch.
TEST_F(LookupSwitch, TheStoreAndTheLibraryAnswerAskIt) {
  Config cfg;
  cfg.TMDBKey = "k1";
  // Films holds heat1 and matrix, so these two decide what is refused and marked below.
  cfg.NoLookupDirs = {films};
  start(cfg);
  meta::Metadata& st = *s->metadata();
  auto pinned = st.manualMatch().pin(meta::Key(matrix), false, 603, "k1");
  // An ASSERT, because the next line reads the error, which exists only when the pin was refused.
  ASSERT_FALSE(pinned.has_value());
  EXPECT_TRUE(pinned.error().is(meta::errNotAllowed()));
  // The empty log shows that the refusal came before a request went out, not after a fetch whose
  // result was thrown away.
  EXPECT_TRUE(db->log().empty());

  http::Handler h = s->routes();
  auto rec = testing::run(h, {.target = "/api/library"});
  ASSERT_EQ(rec.status(), 200);
  auto answer = boost::json::parse(rec.body()).as_object();
  std::map<std::string, bool> noLookup;
  for (const auto& v : answer.at("items").as_array()) {
    const auto& o = v.as_object();
    // An item without the field counts as not switched off, so the answer may leave out a false
    // value.
    noLookup[std::string(o.at("id").as_string())] = o.contains("noLookup") && o.at("noLookup").as_bool();
  }
  // Comparing whole maps also fixes which items are listed. Both Heat parts carry the mark, though
  // only heat1 lies under Films: the mark follows the title.
  EXPECT_EQ(noLookup, (std::map<std::string, bool>{{heat1.ID, true},
                                                   {heat2.ID, true},
                                                   {matrix.ID, true},
                                                   {solaris.ID, false},
                                                   {up.ID, false},
                                                   {office.ID, false}}));
}

// A settings change shows at once, not after the blocked set's ten seconds.
TEST_F(LookupSwitch, ASettingsChangeResetsTheBlockedSet) {
  Config cfg;
  // This folder holds Up but not Solaris. The change below turns that round, so a stale set would
  // give the wrong answer for both.
  cfg.NoLookupDirs = {other};
  start(cfg);
  // Without this first question no set would exist before the change, and the checks at the end
  // would pass even if nothing were reset.
  ASSERT_FALSE(s->ages().lookupAllowed(meta::Key(up)));  // the set is built now
  ASSERT_TRUE(s->ages().lookupAllowed(meta::Key(solaris)));
  // The new list has two entries: the FilmsX folder with a final slash, and a folder outside the
  // library.
  const std::string body = R"({"noLookupDirs":[)" + *json::encode(filmsX + "/") + R"(,"/elsewhere"]})";
  http::Request r = testing::makeRequest({.method = "POST", .target = "/api/config", .body = body});
  testing::Recorder rec;
  s->settings().handleSetConfig(r, rec);
  ASSERT_EQ(rec.status(), 204) << rec.body();
  // Of the two entries sent one is stored: the final slash is gone and "/elsewhere" is dropped.
  EXPECT_EQ(s->settings().config().NoLookupDirs, std::vector<std::string>{filmsX});  // a media folder's spelling
  EXPECT_FALSE(s->ages().lookupAllowed(meta::Key(solaris)));
  EXPECT_TRUE(s->ages().lookupAllowed(meta::Key(up)));
}

// ---- POST /api/lookup/forget ----

using Forget = LookupServer;

// Calls the handler directly and takes the body as raw text, so that tests can also send what is
// not valid JSON.
testing::Recorder forget(Server& s, const std::string& body) {
  http::Request r = testing::makeRequest({.method = "POST", .target = "/api/lookup/forget", .body = body});
  testing::Recorder rec;
  s.ages().handleLookupForget(r, rec);
  return rec;
}

// The encoder adds the quotes and escapes the path, so a folder name with special characters still
// gives a valid body.
std::string dirBody(const std::string& dir) { return R"({"dir":)" + *json::encode(dir) + "}"; }

TEST_F(Forget, DropsTheFoldersTitlesAndTheirDownloadedSubtitles) {
  start();
  const std::vector<std::string> keys = {meta::Key(heat1), meta::Key(solaris), meta::Key(up), meta::Key(matrix),
                                         meta::Key(office)};
  // The title repeats the key, so the search of the metadata file below would also find a title
  // left behind.
  for (const std::string& key : keys) putRecord(key, meta::Meta{.title = key, .fetched = 1});
  const fs::path dl = data / "dlsubs";
  // A download belongs to an item when its name is the item's ID followed by a dot or an
  // underscore.
  const std::vector<std::string> gone = {heat1.ID + ".en.srt", heat1.ID + ".none", matrix.ID + "_2",
                                         matrix.ID + ".he.srt"};
  // An ID followed by another character is no match, hence "x.srt". The files of heat2 stay
  // although its title's record goes: records are dropped by title, downloads by item.
  const std::vector<std::string> kept = {solaris.ID + ".en.srt", heat2.ID + ".en.srt", heat1.ID + "x.srt",
                                         "readme.txt"};
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the handler looks for them. A stream makes no folder, so dlsubs must exist by now.
  for (const std::string& n : gone) std::ofstream(dl / n) << "1";
  // A download can also be a folder. This one is not empty, so it only goes if it is removed with
  // its contents.
  fs::create_directories(dl / (heat1.ID + "_1") / "inside");
  for (const std::string& n : kept) std::ofstream(dl / n) << "1";

  // Another case of the spelling is another folder; surrounding blanks and a final
  // slash are not.
  EXPECT_EQ(forget(*s, dirBody(media + "/films")).status(), 400);
  auto rec = forget(*s, dirBody("  " + films + "/ "));
  ASSERT_EQ(rec.status(), 204);
  EXPECT_EQ(rec.body(), "");

  // Heat goes with its part under Films, though its other part lies elsewhere; Solaris
  // under "FilmsX" stays.
  for (const std::string& key : keys) {
    const bool dropped = key == meta::Key(heat1) || key == meta::Key(matrix);
    EXPECT_EQ(s->metadata()->records().record(key).has_value(), !dropped) << key;
    // The record must be gone from the file as well as from memory by the time the 204 is sent.
    // The encoded key includes its quotes, so only a whole string matches.
    EXPECT_EQ(metaFile().find(*json::encode(key)) == std::string::npos, dropped) << key;
  }
  for (const std::string& n : gone) EXPECT_FALSE(fs::exists(dl / n)) << n;
  EXPECT_FALSE(fs::exists(dl / (heat1.ID + "_1")));
  for (const std::string& n : kept) EXPECT_TRUE(fs::exists(dl / n)) << n;
  // Forgetting does not switch lookups off.
  EXPECT_TRUE(s->ages().lookupAllowed(meta::Key(heat1)));
}

TEST_F(Forget, AMissingSubtitleFolderIsNoFailure) {
  start();
  putRecord(meta::Key(up), meta::Meta{.title = "Up", .fetched = 1});
  // Removed after the start, so that the server cannot have made the folder again while starting.
  fs::remove_all(data / "dlsubs");
  EXPECT_EQ(forget(*s, dirBody(other)).status(), 204);
  // The record is dropped even though there were no downloads to clear.
  EXPECT_FALSE(s->metadata()->records().record(meta::Key(up)).has_value());
}

// There are two kinds of refusal: a body without a usable folder text, and a folder that does not
// match a media folder. The row with 5000 slashes would name Films once they were trimmed, so the
// size limit has to win.
TEST_F(Forget, Refusals) {
  start();
  putRecord(meta::Key(matrix), meta::Meta{.title = "The Matrix", .fetched = 1});
  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {"", "bad request\n"},
      {"not json", "bad request\n"},
      {R"({"dir":5})", "bad request\n"},
      {R"({"dir":" \t "})", "bad request\n"},
      {"{}", "bad request\n"},
      {R"({"dir":")" + films + std::string(5000, '/') + R"("})", "bad request\n"},  // over 4096 bytes
      {dirBody(media), "that is not one of the media folders\n"},
      {dirBody(media + "/Film"), "that is not one of the media folders\n"},
      // Letter case counts, as everywhere a folder is named.
      {dirBody(media + "/FILMS/"), "that is not one of the media folders\n"},
      {dirBody(media + "/films/../films"), "that is not one of the media folders\n"},
      {dirBody("Films"), "that is not one of the media folders\n"},
      {dirBody(films + "/../../../etc"), "that is not one of the media folders\n"},
      {dirBody(data.path()), "that is not one of the media folders\n"},
  };
  for (const Case& c : cases) {
    auto rec = forget(*s, c.body);
    // Only the first 80 characters go into the message, which keeps the row of over 5000 bytes
    // readable.
    EXPECT_EQ(rec.status(), 400) << c.body.substr(0, 80);
    EXPECT_EQ(rec.body(), c.answer) << c.body.substr(0, 80);
  }
  // Several rows come close to naming Films, where this title lies, so a match that is too
  // generous would have dropped its record.
  EXPECT_TRUE(s->metadata()->records().record(meta::Key(matrix)).has_value());
}

}  // namespace
}  // namespace vimbrel::server
