// Stand-ins for the film database (its API under "/3" and its image server under
// "/t/p") and the series database (under "/tvmaze", its pictures under "/tvimg"), on one
// loopback FakeService, answering the requests the metadata store makes for a fixture
// library of about twenty titles. Every request is logged; switches make the answers
// under a path prefix fail, slow down or come malformed.
//
//   auto db = FakeDatabases::start();
//   meta::Store store(dir / "meta.json", dir / "art", db->bases());
//   db->fail("/3/movie/949", 500);          // the film's details answer 500
//   store.movieByID(949, "k1");
//   db->logged("/3/movie/949").size();     // what was asked
//
// The fixture library (library()) has films with and without a year, two pairs of
// remakes that share a title, a series with specials, a title in Hebrew, a film only its
// folder names, a film and a series no database knows, and a home video.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/info.h"
#include "meta/store.h"
#include "support/fake_service.h"

namespace vimbrel::testing {

// A film as the film database knows it.
struct FakeFilm {
  std::int64_t id = 0;
  std::string title;
  std::string original;  // original_title
  std::string date;      // release_date, "" for none
  std::string imdb;
  std::string cert;      // the US theatrical certification
  int cast = 2;          // members in its credits
  std::string collection;
};

// An episode of a fake series.
struct FakeEpisode {
  int season = 0;  // 0: a special
  int number = 0;
  std::string name;
  std::string airdate;
};

// A series as the series database knows it, and the film database's id for it (0: the
// film database does not know it).
struct FakeShow {
  std::int64_t id = 0;
  std::string name;
  std::string premiered;
  std::string imdb;
  std::vector<FakeEpisode> episodes;
  int cast = 2;
  bool image = true;    // false: its `image` is null
  std::int64_t tmdb = 0;
  std::string rating;   // its US content rating at the film database
};

class FakeDatabases {
 public:
  static std::unique_ptr<FakeDatabases> start();

  // The store's base addresses, all pointing at this fake (the encyclopedia's and the
  // knowledge base's paths answer 404).
  meta::Bases bases() const;
  // Points the program's outside services at this fake (the VIMBREL_SERVICE_ variables
  // of net/services.h), for tests of the whole server.
  void exportEnvironment() const;
  std::string base() const { return fake_->base(); }
  FakeService& service() { return *fake_; }

  // The databases' contents.
  static const std::vector<FakeFilm>& films();
  static const std::vector<FakeShow>& shows();
  static const FakeFilm& film(std::int64_t id);
  static const FakeShow& show(std::int64_t id);
  // The items of the fixture library (Title, Year, Show, Season, Episode, Folder, Home,
  // ID and Path set, as the file-name parser leaves them).
  static std::vector<media::Info> library();

  // The address of a series-database picture of this fake.
  std::string tvPicture(const std::string& name) const { return base() + "/tvimg/" + name; }

  // ---- Switches, by path prefix; the latest matching one counts ----
  void fail(const std::string& prefix, int status);
  void slow(const std::string& prefix, std::chrono::milliseconds delay);
  // An answer of status 200 with this body (by default JSON cut short) and content type.
  void malformed(const std::string& prefix, std::string body = "{\"title\":",
                 std::string contentType = "application/json");
  // Every answer of the whole fake waits this long (the benchmark's 20 ms).
  void latency(std::chrono::milliseconds delay);
  void clearSwitches();

  // The request log.
  std::vector<FakeService::Request> log() const { return fake_->log(); }
  std::vector<FakeService::Request> logged(const std::string& prefix) const { return fake_->logged(prefix); }
  void clearLog() { fake_->clearLog(); }

  struct Switch {
    std::string prefix;
    FakeService::Answer answer;
    bool replace = true;  // false: only the delay is added to the normal answer
  };

 private:
  explicit FakeDatabases(std::unique_ptr<FakeService> fake);
  std::optional<FakeService::Answer> respond(const FakeService::Request& r) const;

  std::unique_ptr<FakeService> fake_;
  mutable std::mutex mu_;
  std::vector<Switch> switches_;
  std::chrono::milliseconds latency_{0};
};

}  // namespace vimbrel::testing
