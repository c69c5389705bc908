// Films that a newer name reader gives their folder's year keep what the household kept
// under their old title keys: the rule of which keys move, and a data folder moved once.
#include "server/library/title_key_moves.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "media/library.h"
#include "support/files.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

// The item has no id and no path, so the keys in the cases come from title, year and show alone.
// Year 0 stands for no year, and a non-empty show makes the item an episode.
media::Item film(const std::string& title, int year, const std::string& show = "") {
  auto i = std::make_shared<media::Info>();
  i->Title = title;
  i->Year = year;
  i->Show = show;
  return i;
}

TEST(TitleKeyMoves, OnlyAYearGivenToAFilmWithoutOneMovesItsKey) {
  struct Case {
    const char* name;
    // Each pair is the item before and after the newer reading, in that order; swapping them turns
    // "a year found" into "the year lost".
    std::vector<media::Renamed> renamed;
    // Keys that items of the library still have. A key in here must stay, since moving it would
    // take the kept data away from the film that still uses it.
    std::set<std::string> inUse;
    TitleKeyMoves want;
  };
  // A key is "movie:", the title in lower case, a colon and the year, so "ARRIVAL" without a year
  // gives "movie:arrival:0". When one old key could go to both 2016 and 1999 there is no telling
  // whose data it holds: it stays, while Heat in the same list still moves. Two files of one film
  // agree on the new key and make one move.
  const std::vector<Case> cases = {
      {"a year found", {{film("Arrival", 0), film("Arrival", 2016)}}, {}, {{"movie:arrival:0", "movie:arrival:2016"}}},
      {"letter case alone differs", {{film("ARRIVAL", 0), film("Arrival", 2016)}}, {}, {{"movie:arrival:0", "movie:arrival:2016"}}},
      {"another title", {{film("Arrival", 0), film("Arrival Day", 2016)}}, {}, {}},
      {"the year changed", {{film("Arrival", 2015), film("Arrival", 2016)}}, {}, {}},
      {"the year lost", {{film("Arrival", 2016), film("Arrival", 0)}}, {}, {}},
      {"now an episode", {{film("Arrival", 0), film("Arrival", 2016, "Arrival")}}, {}, {}},
      {"an episode before", {{film("Pilot", 0, "Dark"), film("Pilot", 2017)}}, {}, {}},
      {"the old key still has a film", {{film("Arrival", 0), film("Arrival", 2016)}}, {"movie:arrival:0"}, {}},
      {"one old key, two new ones",
       {{film("Arrival", 0), film("Arrival", 2016)}, {film("Arrival", 0), film("Arrival", 1999)}, {film("Heat", 0), film("Heat", 1995)}},
       {},
       {{"movie:heat:0", "movie:heat:1995"}}},
      {"two files of one film", {{film("Heat", 0), film("Heat", 1995)}, {film("Heat", 0), film("Heat", 1995)}}, {}, {{"movie:heat:0", "movie:heat:1995"}}},
      {"a title with a colon", {{film("Alien: Covenant", 0), film("Alien: Covenant", 2017)}}, {},
       {{"movie:alien: covenant:0", "movie:alien: covenant:2017"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(yearKeyMoves(c.renamed, c.inUse), c.want) << c.name;
  }
}

namespace fs = std::filesystem;

// A data folder as the older reader left it: the index names Arrival without its folder's
// year, and every store keeps something under "movie:arrival:0"; Heat's key is the same
// under either reader.
class MovedKeys : public ::testing::Test {
 protected:
  // The index is written before any server starts, so the first scan meets Arrival under its
  // yearless name. Heat has its year on both sides and serves as the control.
  void SetUp() override {
    arrival = put("Arrival (2016)/Arrival.mkv");
    heat = put("Heat (1995)/Heat.1995.mkv");
    write("library.v2.json", "[" + entry(arrival, "Arrival", 0) + "," + entry(heat, "Heat", 1995) + "]");
  }

  std::string put(const std::string& rel) {
    const std::string path = media + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, std::string(100, 'x'));
    // The fixed time and the 100 bytes match the "modTime" and "size" that entry() writes, so the
    // index describes the file as it is on disk. Change them together.
    const struct utimbuf times{1700000000, 1700000000};
    ::utime(path.c_str(), &times);
    return path;
  }
  // The path and title go into the JSON unescaped, so they must hold no quotes or backslashes. A
  // year of 0 leaves the field out together with its comma, which keeps the JSON valid.
  static std::string entry(const std::string& path, const std::string& title, int year) {
    return R"({"path":")" + path + R"(","info":{"id":")" + media::idFor(path) + R"(","title":")" + title +
           R"(",)" + (year ? R"("year":)" + std::to_string(year) + "," : std::string()) +
           R"("folder":"x","container":"mkv","duration":60,"size":100,"modTime":1700000000,"audio":[],"subs":[]}})";
  }
  void write(const std::string& name, const std::string& text) { testing::writeFile(data / name, text); }
  // An unreadable file gives empty text, which json() cannot parse: a missing store ends the test
  // with an exception instead of passing for an empty one.
  std::string read(const std::string& name) { return testing::readFile(data / name).value_or(""); }
  boost::json::value json(const std::string& name) { return boost::json::parse(read(name)); }

  // A server over the data folder and one scan of its library.
  void scan() {
    // The server lives only until the end of this method, so the tests read the files after it is
    // gone, and a second call starts from what the first left on disk.
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    auto s = testing::makeServer(data.path(), cfg);
    ASSERT_TRUE(s);
    s->library().Scan();
    // Proves that the scan took 2016 from the folder's name. Without it the test of the kept new
    // keys could pass just because nothing was there to move.
    ASSERT_EQ(s->library().Get(media::idFor(arrival))->Year, 2016);
  }

  testing::TempDir data;
  testing::TempDir root;
  // Built from root, so it must be declared after it: members are initialised in order of
  // declaration.
  const std::string media = root / "media";
  std::string arrival, heat;
};

TEST_F(MovedKeys, AFolderWithTheOldKeysMovesThemOnceAndLeavesTheOthers) {
  // The progress is kept under an item id, not a title key, so it must come through unchanged.
  write("userdata.json",
        R"({"progress":{"":{"0123456789abcdef":{"pos":61,"updated":1799999900}}},)"
        R"("list":{"":{"movie:arrival:0":1799999000000000000,"movie:heat:1995":1799999000000000001}},)"
        R"("titles":{"p1":{"movie:arrival:0":120,"movie:heat:1995":30}},"cwHidden":{"p1":{"movie:arrival:0":1799999999}}})");
  write("watched.json",
        R"({"v":1,"profiles":{"p1":{"2025-03-08":{"s":{"movie:arrival:0":120,"movie:heat:1995":30},)"
        R"("at":{"movie:arrival:0":1741455000,"movie:heat:1995":1741456000},"h":{"10":150}}}}})");
  write("ages.json", R"({"titles":{"movie:arrival:0":12,"movie:heat:1995":16}})");
  write("meta.json", R"({"movie:arrival:0":{"title":"Arrival","fetched":1700000000,"pinned":1700000001},)"
                     R"("movie:heat:1995":{"title":"Heat","fetched":1700000000}})");
  scan();

  const auto user = json("userdata.json");
  // Two entries mean the key was moved and not copied; a copy would leave three.
  EXPECT_EQ(user.at("list").at("").as_object().size(), 2u);
  EXPECT_EQ(user.at("list").at("").at("movie:arrival:2016").as_int64(), 1799999000000000000);
  // This value differs from Arrival's only in its last digit and is too large for a double to hold
  // exactly, so a mix-up or a trip through floating point would show.
  EXPECT_EQ(user.at("list").at("").at("movie:heat:1995").as_int64(), 1799999000000000001);
  EXPECT_EQ(user.at("titles").at("p1").at("movie:arrival:2016").as_int64(), 120);
  EXPECT_FALSE(user.at("titles").at("p1").as_object().contains("movie:arrival:0"));
  EXPECT_EQ(user.at("titles").at("p1").at("movie:heat:1995").as_int64(), 30);
  EXPECT_EQ(user.at("cwHidden").at("p1").at("movie:arrival:2016").as_int64(), 1799999999);
  EXPECT_EQ(user.at("progress").at("").at("0123456789abcdef").at("pos").as_int64(), 61);

  const auto day = json("watched.json").at("profiles").at("p1").at("2025-03-08");
  // Comparing the whole text also catches a leftover old key and a change in the order of the
  // members.
  EXPECT_EQ(boost::json::serialize(day.at("s")), R"({"movie:arrival:2016":120,"movie:heat:1995":30})");
  EXPECT_EQ(boost::json::serialize(day.at("at")), R"({"movie:arrival:2016":1741455000,"movie:heat:1995":1741456000})");
  EXPECT_EQ(boost::json::serialize(day.at("h")), R"({"10":150})");

  EXPECT_EQ(boost::json::serialize(json("ages.json").at("titles")), R"({"movie:arrival:2016":12,"movie:heat:1995":16})");

  const auto meta = json("meta.json").as_object();
  EXPECT_FALSE(meta.contains("movie:arrival:0"));
  // The pin must travel with the record, not just the title.
  EXPECT_EQ(meta.at("movie:arrival:2016").at("pinned").as_int64(), 1700000001);
  EXPECT_EQ(meta.at("movie:heat:1995").at("title"), "Heat");

  // The index file keeps the new names: a second start and scan change no file.
  std::map<std::string, std::string> before;
  // The raw text is kept, so even a rewrite that only changed spacing or order would show after
  // the second scan.
  for (const char* name : {"userdata.json", "watched.json", "ages.json", "meta.json"}) before[name] = read(name);
  scan();
  for (const auto& [name, text] : before) EXPECT_EQ(read(name), text) << name;
}

TEST_F(MovedKeys, WhatTheNewKeyHoldsIsNeverOverwritten) {
  // The two keys hold different values in each store, such as 120 and 60 seconds watched, so an
  // overwrite (120) or a sum (180) would both be noticed.
  const std::map<std::string, std::string> files = {
      {"userdata.json", R"({"progress":{},"list":{"":{"movie:arrival:0":1,"movie:arrival:2016":2}},)"
                        R"("titles":{"p1":{"movie:arrival:0":120,"movie:arrival:2016":60}}})"},
      {"watched.json", R"({"v":1,"profiles":{"p1":{"2025-03-08":{"s":{"movie:arrival:0":120,"movie:arrival:2016":60}}}}})"},
      {"ages.json", R"({"titles":{"movie:arrival:0":12,"movie:arrival:2016":16}})"},
      {"meta.json", R"({"movie:arrival:0":{"title":"Arrival","fetched":1},"movie:arrival:2016":{"title":"Arrival","fetched":2}})"},
  };
  for (const auto& [name, text] : files) write(name, text);
  scan();
  // The old key must stay too, since dropping it would lose data. Parsed values are compared, so a
  // store may write its file again in another layout.
  for (const auto& [name, text] : files) EXPECT_EQ(json(name), boost::json::parse(text)) << name;
}

}  // namespace
}  // namespace vimbrel::server
