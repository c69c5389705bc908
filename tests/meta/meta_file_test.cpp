// meta.json as the store writes it: a file written by the store reads back and is written
// again byte for byte, so that no change to how the records are described moves a byte
// of the data folder. tests/data/state/meta.json was written by the store over
// richRecords() below.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "meta/record_store.h"
#include "meta/records_testing.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::meta {
namespace {

using testing::TempDir;
using testing::fileText;

const std::string kFixture = std::string(VIMBREL_SOURCE_DIR) + "/tests/data/state/meta.json";

// Every member of a record set somewhere and left empty somewhere else: films of each
// source, a pinned one, a missing one, a series with episodes, texts that need escapes
// and texts in Hebrew.
std::map<std::string, Meta> richRecords() {
  std::map<std::string, Meta> r;

  Meta heat;
  heat.title = "Heat";
  heat.overview = "A group of \"professional\" robbers & a detective <LA>.\n\tTab and \\ slash.";
  heat.year = 1995;
  heat.released = "1995-12-15";
  heat.genres = {"Action", "Crime", "Drama"};
  heat.rating = 7.9;
  heat.poster = "0a1b2c3d4e5f6789.jpg";
  heat.backdrop = "1a1b2c3d4e5f6789.jpg";
  heat.card = "2a1b2c3d4e5f6789.jpg";
  heat.logo = "3a1b2c3d4e5f6789.png";
  heat.v = metaVersion;
  heat.source = "tmdb";
  heat.imdb = "tt0113277";
  heat.he = Local{"היט", "שוד גדול בלוס אנג'לס.", 1'700'000'123};
  heat.trailer = "2GfZl4kuVNI";
  heat.collection = "Heat Collection";
  heat.directors = {"Michael Mann"};
  heat.cast = {{"Al Pacino", "Lt. Vincent Hanna", "4a1b2c3d4e5f6789.jpg"},
               {"Robert De Niro", "Neil McCauley", ""},
               {"Extra", "", ""}};
  heat.tmdbTried = true;
  heat.cert = "R";
  heat.age = 17;
  heat.certAt = 1'700'000'001;
  heat.tmdb = 949;
  heat.fetched = 1'700'000'000;
  r["movie:heat:1995"] = heat;

  Meta pinned;
  pinned.title = "Solaris";
  pinned.year = 1972;
  pinned.rating = 8.125;
  pinned.v = metaVersion;
  pinned.source = "tmdb";
  pinned.pinned = 593;
  pinned.tmdbTried = true;
  pinned.he = Local{"", "", 1'650'000'000};  // asked, nothing in Hebrew
  pinned.certAt = 1'690'000'000;             // asked, no label
  pinned.fetched = 1'690'000'000;
  r["movie:solaris:1972"] = pinned;

  Meta wiki;
  wiki.title = "Nowhere Tape";
  wiki.overview = "A film the encyclopedia knows.";
  wiki.year = 2003;
  wiki.released = "2003-05-01";
  wiki.genres = {"Documentary"};
  wiki.poster = "5a1b2c3d4e5f6789.jpg";
  wiki.v = metaVersion;
  wiki.source = "wikipedia";
  wiki.he = Local{"", "תיאור בלבד", 0};
  wiki.fetched = 1'600'000'000;
  r["movie:nowhere tape:2003"] = wiki;

  Meta missing;
  missing.missing = true;
  missing.v = metaVersion;
  missing.tmdbTried = true;
  missing.tries = 1;
  missing.fetched = 1'700'000'500;
  r["movie:nothing at all:0"] = missing;

  Meta old;  // a record of an older version, and one with nothing but its title
  old.title = "Up";
  old.v = 6;
  r["movie:up:2009"] = old;

  Meta office;
  office.title = "The Office";
  office.overview = "A mockumentary.";
  office.year = 2005;
  office.released = "2005-03-24";
  office.genres = {"Comedy"};
  office.rating = 8.5;
  office.poster = "6a1b2c3d4e5f6789.jpg";
  office.backdrop = "7a1b2c3d4e5f6789.jpg";
  office.episodes["1-1"] = {"Pilot", "The first.", "2005-03-24", 7.5};
  office.episodes["1-2"] = {"Diversity Day", "", "2005-03-29", 0};
  office.episodes["0-2"] = {"Kevin's Loan", "", "", 0};
  office.episodes["2-10"] = {"", "", "2005-12-06", 0};
  office.episodes["3-1"] = {};
  office.v = metaVersion;
  office.source = "tvmaze";
  office.imdb = "tt0386676";
  office.he = Local{"המשרד", "", 1'700'000'200};
  office.cast = {{"Steve Carell", "Michael Scott", "8a1b2c3d4e5f6789.jpg"}};
  office.cert = "TV-14";
  office.age = 14;
  office.certAt = 1'700'000'300;
  office.tmdb = 2316;
  office.fetched = 1'700'000'400;
  r["show:the office"] = office;

  Meta hebrew;
  hebrew.title = "גבעת חלפון אינה עונה";
  hebrew.year = 1976;
  hebrew.rating = 0.1;
  hebrew.v = metaVersion;
  hebrew.source = "tmdb";
  hebrew.tmdb = 40000;
  hebrew.tries = 1;
  hebrew.fetched = 1'700'000'600;
  r["movie:גבעת חלפון אינה עונה:1976"] = hebrew;
  return r;
}

class MetaFile : public ::testing::Test {
 protected:
  std::string path() const { return dir / "meta.json"; }
  std::string art() const { return dir / "art"; }
  TempDir dir;
};

TEST_F(MetaFile, TheFixtureIsWhatTheStoreWritesOfTheRecords) {
  RecordStore s(path(), art());
  putAll(s, richRecords());
  ASSERT_TRUE(s.save());
  EXPECT_EQ(fileText(path()), fileText(kFixture));
}

TEST_F(MetaFile, AFileTheStoreWroteIsWrittenAgainByteForByte) {
  const std::string fixture = fileText(kFixture);
  ASSERT_FALSE(fixture.empty()) << kFixture;
  std::filesystem::copy_file(kFixture, path());
  RecordStore s(path(), art());
  EXPECT_EQ(all(s).size(), richRecords().size());
  ASSERT_TRUE(s.save());
  EXPECT_EQ(fileText(path()), fixture);
}

}  // namespace
}  // namespace vimbrel::meta
