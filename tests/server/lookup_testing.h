// A server over a data folder whose library index holds a few titles spread over four
// media folders (two of them named alike: "Films" and "FilmsX"), with the databases of
// FakeDatabases behind its metadata store. Shared by the lookup switch's and the manual
// match's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/library.h"
#include "meta/key.h"
#include "meta/metadata.h"
#include "server/server.h"
#include "support/fake_databases.h"
#include "support/files.h"
#include "support/meta_timing.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server::lookuptesting {

using IndexEntry = testing::IndexEntry;

inline media::Info item(const std::string& path, std::string title, int year, std::string show = "") {
  media::Info i;
  i.ID = media::idFor(path);
  i.Path = path;
  i.Title = std::move(title);
  i.Year = year;
  i.Show = std::move(show);
  if (!i.Show.empty()) {
    i.Season = 1;
    i.Episode = 1;
  }
  i.Folder = std::filesystem::path(path).parent_path().filename().string();
  i.Container = "mp4";
  i.Duration = 3000;
  return i;
}

class LookupServer : public ::testing::Test {
 protected:
  void SetUp() override {
    db = testing::FakeDatabases::start();
    ASSERT_NE(db, nullptr);
    for (const std::string& f : {films, filmsX, other, shows}) std::filesystem::create_directories(f);
  }
  void TearDown() override {
    s.reset();
    for (const char* name : {"VIMBREL_SERVICE_TMDB", "VIMBREL_SERVICE_TMDB_IMAGE", "VIMBREL_SERVICE_TVMAZE",
                             "VIMBREL_SERVICE_WIKIPEDIA", "VIMBREL_SERVICE_WIKIDATA"}) {
      ::unsetenv(name);
    }
  }

  // The server over the fixture's library; `cfg` gets the media folders.
  void start(Config cfg = {}, ServerParts parts = {}) {
    std::vector<IndexEntry> entries;
    for (const media::Info* i : {&heat1, &heat2, &solaris, &up, &matrix, &office}) entries.push_back({i->Path, *i});
    std::ofstream(data / "library.v2.json") << *json::encode(entries);
    cfg.MediaDirs = std::vector<std::string>{films, filmsX, other, shows};
    db->exportEnvironment();
    parts.metaStandIns.pause = &testing::noPause();
    s = ::vimbrel::testing::makeServer(data.path(), cfg, std::move(parts), 0);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->library().Size(), 6u);
  }

  // A record of the store, put in place and written, as a sync would leave it.
  void putRecord(const std::string& key, meta::Meta m) {
    meta::RecordStore& st = s->metadata()->records();
    st.change([&](meta::Records& items) { items[key] = std::move(m); });
    ASSERT_TRUE(st.save().has_value());
  }

  std::string metaFile() const { return ::vimbrel::testing::fileText(data / "meta.json"); }

  testing::TempDir data;
  const std::string media = data / "m";
  const std::string films = media + "/Films";
  const std::string filmsX = media + "/FilmsX";
  const std::string other = media + "/Other";
  const std::string shows = media + "/Shows";
  // One film in two parts, one part under "Films" and one under "Other".
  media::Info heat1 = item(films + "/Heat (1995) part 1.mkv", "Heat", 1995);
  media::Info heat2 = item(other + "/Heat (1995) part 2.mkv", "Heat", 1995);
  media::Info solaris = item(filmsX + "/Solaris (1972).mkv", "Solaris", 1972);
  media::Info up = item(other + "/Up (2009).mkv", "Up", 2009);
  media::Info matrix = item(films + "/The Matrix (1999).mkv", "The Matrix", 1999);
  media::Info office = item(shows + "/The Office/The Office S01E01.mkv", "Pilot", 0, "The Office");
  std::unique_ptr<testing::FakeDatabases> db;
  std::unique_ptr<Server> s;
};

}  // namespace vimbrel::server::lookuptesting
