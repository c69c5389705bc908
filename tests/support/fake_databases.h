// Stand-ins for the film database (its API under "/3" and its image server under
// "/t/p") and the series database (under "/tvmaze", its pictures under "/tvimg"), on one
// loopback FakeService, answering the requests the metadata component makes for a fixture
// library of about twenty titles. Every request is logged; switches make the answers
// under a path prefix fail, slow down or come malformed.
//
//   auto db = FakeDatabases::start();
//   meta::Metadata md(dir / "meta.json", dir / "art", db->bases());
//   db->fail("/3/movie/949", 500);          // the film's details answer 500
//   md.films().film(949, "k1");
//   db->logged("/3/movie/949").size();     // what was asked
//
// The fixture library (library()) has films with and without a year, two pairs of
// remakes that share a title, a series with specials, a title in Hebrew, a film only its
// folder names, a film and a series no database knows, and a home video.
//
// Discovery's questions:
//  - GET /3/search/multi?query=Q: the films whose title or original title holds every
//    word of Q, then the series of the film database likewise, in the order of films()
//    and shows(); around them, on every page and in this order, a "person" (first), an
//    adult film (after the films), a film of id 0 and a film with neither title nor
//    original title (last); and, when Q matches its original name, namelessShow (a
//    series whose `name` is "", before the untitled film). Films have popularity 42.5,
//    series 17.25; posters "/p{id}.jpg" and backdrops "/b{id}.jpg" for films (so 78's
//    "/p78.jpg" is too short for a picture path), "/tvp{id}.jpg" and "/tvb{id}.jpg" for
//    series.
//  - GET /3/movie/{id} and /3/tv/{id} (with any append_to_response: the answer always
//    carries release_dates or content_ratings, videos and, for series, external_ids):
//    in "he-IL" the Hebrew title of FakeFilm::heTitle / FakeShow::heTitle (the English
//    one when it has none), the Hebrew overview (empty when none: 603 The Matrix has a
//    Hebrew title and no Hebrew overview) and Hebrew genre names; adultFilm answers
//    `adult` true, namelessShow its empty name.
//  - GET /3/movie/{id}/release_dates and /3/tv/{id}/content_ratings: the US label of
//    FakeFilm::cert / FakeShow::rating.
//  - The image server "/t/p/{size}/{path}": tinyPNG() for a ".png" path, else tinyJPEG(),
//    with the matching image/ type; pictureAsPage and hugePicture switch it to an HTML
//    page with 200 or an image/jpeg body of any length.
//  - fail and malformed take a condition on the query ("language=he-IL") to switch only
//    the answers of one language.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/info.h"
#include "meta/bases.h"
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
  std::string heTitle;     // its Hebrew title at the film database, "" when none
  std::string heOverview;  // its Hebrew overview, "" when none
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
  std::string heTitle;     // its Hebrew name at the film database, "" when none
  std::string heOverview;  // its Hebrew overview, "" when none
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

  // The film-database ids of the mixed search's extras, which only discovery's questions
  // know (title matching and the sync never meet them).
  static constexpr std::int64_t searchPerson = 1000;   // media_type "person"
  static constexpr std::int64_t adultFilm = 90001;     // adult true, in search and in detail
  static constexpr std::int64_t untitledFilm = 90002;  // neither title nor original title
  static constexpr std::int64_t namelessShow = 90003;  // name "", original_name namelessOriginal
  static constexpr const char* namelessOriginal = "פאודה";

  // The address of a series-database picture of this fake.
  std::string tvPicture(const std::string& name) const { return base() + "/tvimg/" + name; }

  // ---- Switches, by path prefix; the latest matching one counts ----
  // `when` ("key=value", "" for always) limits a switch to requests with that query value.
  void fail(const std::string& prefix, int status, const std::string& when = "");
  void slow(const std::string& prefix, std::chrono::milliseconds delay);
  // An answer of status 200 with this body (by default JSON cut short) and content type.
  void malformed(const std::string& prefix, std::string body = "{\"title\":",
                 std::string contentType = "application/json", const std::string& when = "");
  // Pictures under the prefix answer 200 with an HTML page.
  void pictureAsPage(const std::string& prefix);
  // Pictures under the prefix answer 200 image/jpeg with a body of `bytes` bytes.
  void hugePicture(const std::string& prefix, std::size_t bytes);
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
    std::string when;     // "key=value" the query must hold; "" for any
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
