/*
 * Answers HTTP requests as the film and series databases would, from two fixed tables. start()
 * opens a local service and sends its requests to respond(), which splits the path, finds the
 * table row and builds the JSON or picture asked for. The helpers before it shape one row into the
 * different forms in which the services give it. Tests can lay switches over paths to make answers
 * fail, lag or arrive broken; the switches and the general latency are read while requests are
 * answered, so mu_ guards them.
 */
#include "support/fake_databases.h"

#include <boost/json.hpp>
#include <stdlib.h>

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace vimbrel::testing {

namespace bj = boost::json;

namespace {

// Every blank-separated word of the query is in the name (letter case aside): the fake
// search is plain but, like the real one, finds a title from part of it.
bool matches(std::string_view query, std::string_view name) {
  std::string q = text::asciiLower(query), n = text::asciiLower(name);
  // An empty query finds nothing; without this line the loop would not run and the query would
  // match every name.
  if (q.empty()) return false;
  std::size_t i = 0;
  while (i < q.size()) {
    std::size_t j = q.find(' ', i);
    if (j == std::string::npos) j = q.size();
    // A word counts wherever it stands in the name: "off the" finds "The Office". An empty name,
    // such as a missing Hebrew title, holds no word and is not found.
    if (j > i && n.find(q.substr(i, j - i)) == std::string::npos) return false;
    i = j + 1;
  }
  return true;
}

// Reads a whole number or gives -1: for empty text, for trailing characters ("1995a") and for a
// number too large for 64 bits.
std::int64_t number(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : -1;
}

FakeService::Answer json(const bj::value& v) { return FakeService::Answer{.body = bj::serialize(v)}; }
FakeService::Answer notFound() {
  return FakeService::Answer{.status = 404, .body = R"({"status_code":34,"status_message":"not found"})"};
}

std::string id(std::int64_t v) { return std::to_string(v); }

// Whether the request's query holds the "key=value" of a switch ("" always does).
bool holds(const FakeService::Request& r, const std::string& when) {
  if (when.empty()) return true;
  const std::size_t eq = when.find('=');
  // A key can stand in the query more than once, so each of its values is compared. A condition
  // without "=" holds for no request.
  const auto [from, to] = r.query.equal_range(when.substr(0, eq));
  for (auto it = from; it != to; ++it) {
    if (eq != std::string::npos && it->second == when.substr(eq + 1)) return true;
  }
  return false;
}

bj::value filmHit(const FakeFilm& f) {
  return {{"id", f.id}, {"title", f.title}, {"original_title", f.original}, {"release_date", f.date}};
}

// The English genre names of the fixture and their Hebrew ones.
bj::array genres(bool film, bool hebrew) {
  // The ids are the same in both languages and only the names change; 18 is drama for films and
  // series alike.
  if (film) {
    return hebrew ? bj::array{bj::object{{"id", 18}, {"name", "דרמה"}}, bj::object{{"id", 80}, {"name", "פשע"}}}
                  : bj::array{bj::object{{"id", 18}, {"name", "Drama"}}, bj::object{{"id", 80}, {"name", "Crime"}}};
  }
  return hebrew ? bj::array{bj::object{{"id", 35}, {"name", "קומדיה"}}, bj::object{{"id", 18}, {"name", "דרמה"}}}
                : bj::array{bj::object{{"id", 35}, {"name", "Comedy"}}, bj::object{{"id", 18}, {"name", "Drama"}}};
}

constexpr double filmPopularity = 42.5;
constexpr double showPopularity = 17.25;

// The title and overview in the asked language: untranslated titles keep their English
// title and have no overview in Hebrew, as at the real database.
std::string titleIn(bool hebrew, const std::string& en, const std::string& he) { return hebrew && !he.empty() ? he : en; }
std::string overviewIn(bool hebrew, const std::string& en, const std::string& he) {
  // The Hebrew overview is given as it is, even when empty: The Matrix has a Hebrew title but an
  // empty overview, a half translation the reader has to cope with.
  return hebrew ? he : "The story of " + en + ".";
}

// The first US entry has an empty certification and the second holds the real one, so a reader
// that stops at the first finds nothing.
bj::object releaseDates(const std::string& cert) {
  return {{"results", bj::array{bj::object{{"iso_3166_1", "US"},
                                           {"release_dates", bj::array{bj::object{{"certification", ""}, {"type", 1}},
                                                                       bj::object{{"certification", cert}, {"type", 3}}}}}}}};
}

bj::value filmDetails(const FakeFilm& f, bool hebrew = false) {
  // Picture paths and video keys are built from the id, so an address tells which film it belongs
  // to: film 949 has the poster /p949.jpg.
  const std::string n = id(f.id);
  bj::array cast, crew;
  for (int i = 1; i <= f.cast; ++i) {
    bj::object c{{"name", "Actor " + std::to_string(i) + " of " + f.title}, {"character", "Role " + std::to_string(i)}};
    // Every other member has no photo (a null path).
    c["profile_path"] = i % 2 == 1 ? bj::value("/a" + n + "x" + std::to_string(i) + ".jpg") : bj::value(nullptr);
    cast.push_back(std::move(c));
  }
  // The third job contains the word Director but is a different one, so a search for part of the
  // job title would take the wrong person.
  crew.push_back({{"name", "Director of " + f.title}, {"job", "Director"}});
  crew.push_back({{"name", "Writer of " + f.title}, {"job", "Screenplay"}});
  crew.push_back({{"name", "Assistant of " + f.title}, {"job", "Assistant Director"}});
  // Of the four videos, the third is the official YouTube trailer; the others differ by type, by
  // the official flag or by site. The two English backdrops share one vote while the one without a
  // language is rated higher, and the SVG logo is rated above the PNG. Taking the first or the
  // best-rated entry thus gives another result than going by language or format. A missing IMDb
  // number or collection is null, not an empty string.
  bj::object o{
      {"adult", false},
      {"title", titleIn(hebrew, f.title, f.heTitle)},
      {"original_title", f.original},
      {"overview", overviewIn(hebrew, f.title, f.heOverview)},
      {"popularity", filmPopularity},
      {"release_date", f.date},
      {"vote_average", 7.5},
      {"imdb_id", f.imdb.empty() ? bj::value(nullptr) : bj::value(f.imdb)},
      {"poster_path", "/p" + n + ".jpg"},
      {"backdrop_path", "/b" + n + ".jpg"},
      {"genres", genres(true, hebrew)},
      {"videos",
       {{"results", bj::array{bj::object{{"key", "teaser" + n}, {"site", "YouTube"}, {"type", "Teaser"}, {"official", true}},
                              bj::object{{"key", "fan" + n}, {"site", "YouTube"}, {"type", "Trailer"}, {"official", false}},
                              bj::object{{"key", "trailer" + n}, {"site", "YouTube"}, {"type", "Trailer"}, {"official", true}},
                              bj::object{{"key", "vimeo" + n}, {"site", "Vimeo"}, {"type", "Trailer"}, {"official", true}}}}}},
      {"images",
       {{"backdrops", bj::array{bj::object{{"file_path", "/c" + n + "a.jpg"}, {"iso_639_1", "en"}, {"vote_average", 5.3}},
                                bj::object{{"file_path", "/c" + n + "b.jpg"}, {"iso_639_1", "en"}, {"vote_average", 5.3}},
                                bj::object{{"file_path", "/c" + n + "n.jpg"}, {"iso_639_1", nullptr}, {"vote_average", 9.0}}}},
        {"logos", bj::array{bj::object{{"file_path", "/l" + n + ".svg"}, {"iso_639_1", "en"}, {"vote_average", 8.0}},
                            bj::object{{"file_path", "/l" + n + ".png"}, {"iso_639_1", "en"}, {"vote_average", 5.0}}}}}},
      {"belongs_to_collection", f.collection.empty() ? bj::value(nullptr) : bj::value({{"id", 1}, {"name", f.collection}})},
      {"credits", {{"cast", std::move(cast)}, {"crew", std::move(crew)}}},
      {"release_dates", releaseDates(f.cert)},
  };
  return o;
}

bj::value showAnswer(const FakeShow& s, const std::string& base, bool embed) {
  const std::string n = id(s.id);
  bj::object o{
      {"id", s.id},
      {"name", s.name},
      {"premiered", s.premiered.empty() ? bj::value(nullptr) : bj::value(s.premiered)},
      {"genres", bj::array{"Comedy", "Drama"}},
      {"summary", "<p>The <b>story</b> of " + s.name + " &amp; friends. </p>"},
      {"rating", {{"average", s.id % 2 == 0 ? bj::value(8.5) : bj::value(nullptr)}}},
      {"image", s.image ? bj::value({{"medium", base + "/tvimg/m" + n + ".jpg"}, {"original", base + "/tvimg/p" + n + ".jpg"}})
                        : bj::value(nullptr)},
      {"externals", {{"tvrage", nullptr}, {"imdb", s.imdb.empty() ? bj::value(nullptr) : bj::value(s.imdb)}}},
      {"network", {{"name", "Net"}, {"country", {{"code", "US"}}}}},
      {"webChannel", nullptr},
  };
  if (embed) {
    bj::array episodes, cast;
    for (const FakeEpisode& e : s.episodes) {
      episodes.push_back({{"season", e.season},
                          {"number", e.number},
                          {"name", e.name},
                          {"summary", "<p>" + e.name + " &amp; more.</p>"},
                          {"airdate", e.airdate}});
    }
    for (int i = 1; i <= s.cast; ++i) {
      bj::object person{{"name", "Actor " + std::to_string(i) + " of " + s.name}};
      person["image"] = i % 2 == 1 ? bj::value({{"medium", base + "/tvimg/a" + n + "x" + std::to_string(i) + ".jpg"}})
                                   : bj::value(nullptr);
      cast.push_back({{"person", std::move(person)}, {"character", {{"name", "Role " + std::to_string(i)}}}});
    }
    o["_embedded"] = {{"episodes", std::move(episodes)}, {"cast", std::move(cast)}};
  }
  return o;
}

// The same series under its TMDB number, which differs from its TVmaze one: The Office is 2316
// here and 526 there. The callers pass over a series whose TMDB number is 0.
bj::value tvDetails(const FakeShow& s, bool hebrew = false) {
  const std::string n = id(s.tmdb);
  return {
      {"adult", false},
      {"name", titleIn(hebrew, s.name, s.heTitle)},
      {"original_name", s.name},
      {"first_air_date", s.premiered},
      {"overview", overviewIn(hebrew, s.name, s.heOverview)},
      {"popularity", showPopularity},
      {"poster_path", "/tvp" + n + ".jpg"},
      {"genres", genres(false, hebrew)},
      {"external_ids", {{"imdb_id", s.imdb.empty() ? bj::value(nullptr) : bj::value(s.imdb)}, {"tvdb_id", 1}}},
      {"backdrop_path", "/tvb" + n + ".jpg"},
      {"videos", {{"results", bj::array{bj::object{{"key", "tv" + n}, {"site", "YouTube"}, {"type", "Trailer"}, {"official", true}}}}}},
      {"images",
       {{"backdrops", bj::array{bj::object{{"file_path", "/tvc" + n + ".jpg"}, {"iso_639_1", "en"}, {"vote_average", 6.0}}}},
        {"logos", bj::array{bj::object{{"file_path", "/tvl" + n + ".png"}, {"iso_639_1", "en"}, {"vote_average", 4.0}}}}}},
      {"content_ratings", {{"results", bj::array{bj::object{{"iso_3166_1", "US"}, {"rating", s.rating}}}}}},
  };
}

// A result of the mixed search.
bj::object filmFound(const FakeFilm& f, bool hebrew) {
  const std::string n = id(f.id);
  return {{"media_type", "movie"},
          {"id", f.id},
          {"adult", false},
          {"title", titleIn(hebrew, f.title, f.heTitle)},
          {"original_title", f.original},
          {"release_date", f.date},
          {"overview", overviewIn(hebrew, f.title, f.heOverview)},
          {"poster_path", "/p" + n + ".jpg"},
          {"backdrop_path", "/b" + n + ".jpg"},
          {"popularity", filmPopularity},
          {"genre_ids", bj::array{18, 80}}};
}
bj::object showFound(const FakeShow& s, bool hebrew) {
  const std::string n = id(s.tmdb);
  return {{"media_type", "tv"},
          {"id", s.tmdb},
          {"adult", false},
          {"name", titleIn(hebrew, s.name, s.heTitle)},
          {"original_name", s.name},
          {"first_air_date", s.premiered},
          {"overview", overviewIn(hebrew, s.name, s.heOverview)},
          {"poster_path", "/tvp" + n + ".jpg"},
          {"backdrop_path", "/tvb" + n + ".jpg"},
          {"popularity", showPopularity},
          {"origin_country", bj::array{"US"}}};
}

// The series whose name the database has only in its original script.
bj::object namelessShowAnswer(bool detail) {
  // The name is empty in both forms, so a reader has to fall back on the original one. The details
  // add genre, rating and IMDb number; a search result carries the kind and the id.
  bj::object o{{"adult", false},
               {"name", ""},
               {"original_name", FakeDatabases::namelessOriginal},
               {"first_air_date", "2015-02-15"},
               {"overview", "A unit on both sides of a border."},
               {"poster_path", "/nameless.jpg"},
               {"backdrop_path", nullptr},
               {"popularity", 12.0}};
  if (detail) {
    o["genres"] = bj::array{bj::object{{"id", 18}, {"name", "Drama"}}};
    o["content_ratings"] = {{"results", bj::array{bj::object{{"iso_3166_1", "US"}, {"rating", "TV-MA"}}}}};
    o["external_ids"] = {{"imdb_id", "tt4677934"}};
    o["videos"] = {{"results", bj::array{}}};
  } else {
    o["media_type"] = "tv";
    o["id"] = FakeDatabases::namelessShow;
  }
  return o;
}

bj::object adultFilmAnswer(bool detail) {
  // Its popularity of 99 is above that of everything else in the search, so a reader that sorts by
  // popularity without looking at the adult flag would put it first.
  bj::object o{{"adult", true},
               {"title", "Adult Film"},
               {"original_title", "Adult Film"},
               {"release_date", "2001-01-01"},
               {"overview", "Not for discovery."},
               {"poster_path", "/adult1.jpg"},
               {"popularity", 99.0}};
  if (detail) {
    o["release_dates"] = releaseDates("NC-17");
    o["videos"] = {{"results", bj::array{}}};
  } else {
    o["media_type"] = "movie";
    o["id"] = FakeDatabases::adultFilm;
  }
  return o;
}

// The person, the adult film, the film with id 0 and the untitled one are in each answer, whatever
// the query. A reader has to sort them out itself, even when no title matches.
bj::value search(const FakeService::Request& r) {
  const std::string q = r.q("query");
  const bool hebrew = r.q("language") == "he-IL";
  bj::array results;
  results.push_back({{"media_type", "person"},
                     {"id", FakeDatabases::searchPerson},
                     {"adult", false},
                     {"name", "Person of the Search"},
                     {"original_name", "Person of the Search"},
                     {"popularity", 80.0},
                     {"profile_path", "/person1.jpg"},
                     {"known_for", bj::array{}}});
  for (const FakeFilm& f : FakeDatabases::films()) {
    // The query is compared with the English, original and Hebrew titles, whatever language is
    // asked for; the language decides only how a result is written.
    if (matches(q, f.title) || matches(q, f.original) || matches(q, f.heTitle)) results.push_back(filmFound(f, hebrew));
  }
  results.push_back(adultFilmAnswer(false));
  for (const FakeShow& s : FakeDatabases::shows()) {
    // A TMDB number of 0 means that the series is not in that database: Local News Hour is found
    // at TVmaze alone.
    if (s.tmdb != 0 && (matches(q, s.name) || matches(q, s.heTitle))) results.push_back(showFound(s, hebrew));
  }
  results.push_back({{"media_type", "movie"}, {"id", 0}, {"adult", false}, {"title", "Film Zero"}, {"popularity", 1.0}});
  if (matches(q, FakeDatabases::namelessOriginal)) results.push_back(namelessShowAnswer(false));
  results.push_back({{"media_type", "movie"},
                     {"id", FakeDatabases::untitledFilm},
                     {"adult", false},
                     {"title", ""},
                     {"original_title", nullptr},
                     {"release_date", "2020-01-01"},
                     {"popularity", 2.0}});
  return {{"page", 1}, {"results", std::move(results)}, {"total_pages", 1}, {"total_results", results.size()}};
}

// Splits a path at its slashes and drops empty parts: "/3/movie/949" and "/3//movie/949/" both
// give 3, movie and 949.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

// The rows cover cases a lookup must tell apart: two films each are called Heat and Solaris and
// differ by year, and one has no release date. Searches return rows in this order, so Heat of 1995
// comes before that of 1986. The list is built on first use and lives until the program ends, so
// references to its rows stay valid.
const std::vector<FakeFilm>& FakeDatabases::films() {
  static const std::vector<FakeFilm> all = {
      {949, "Heat", "Heat", "1995-12-15", "tt0113277", "R", 25, "", "היט", "סיפורו של היט."},
      {31000, "Heat", "Heat", "1986-11-21", "tt0093164", "R", 3, ""},
      {593, "Solaris", "Солярис", "1972-03-20", "tt0069293", "PG", 4, ""},
      {2103, "Solaris", "Solaris", "2002-11-27", "tt0307479", "PG-13", 4, ""},
      {603, "The Matrix", "The Matrix", "1999-03-31", "tt0133093", "R", 6, "The Matrix Collection", "מטריקס", ""},
      {27205, "Inception", "Inception", "2010-07-15", "tt1375666", "PG-13", 8, ""},
      {194, "Amélie", "Le Fabuleux Destin d'Amélie Poulain", "2001-04-25", "tt0211915", "R", 5, ""},
      {14160, "Up", "Up", "2009-05-28", "tt1049413", "PG", 3, ""},
      {14337, "Primer", "Primer", "2004-10-08", "tt0390384", "PG-13", 2, ""},
      {40000, "גבעת חלפון אינה עונה", "גבעת חלפון אינה עונה", "1976-01-01", "tt0074563", "", 3, ""},
      {78, "Blade Runner", "Blade Runner", "1982-06-25", "tt0083658", "R", 4, ""},
      {500000, "Untitled Project", "Untitled Project", "", "", "", 0, ""},
  };
  return all;
}

// The specials of The Office, season 0, stand at both ends of its list, so the episodes are not
// sorted by season. Local News Hour has no IMDb number, no picture and no TMDB entry.
const std::vector<FakeShow>& FakeDatabases::shows() {
  static const std::vector<FakeShow> all = {
      {526, "The Office", "2005-03-24", "tt0386676",
       {{0, 1, "The Accountants", "2006-07-13"},
        {1, 1, "Pilot", "2005-03-24"},
        {1, 2, "Diversity Day", "2005-03-29"},
        {2, 1, "The Dundies", "2005-09-20"},
        {0, 2, "Kevin's Loan", "2006-07-20"}},
       12, true, 2316, "TV-14", "המשרד", "סיפורה של המשרד."},
      {169, "Breaking Bad", "2008-01-20", "tt0903747",
       {{1, 1, "Pilot", "2008-01-20"}, {1, 2, "Cat's in the Bag...", "2008-01-27"}}, 4, true, 1396, "TV-MA"},
      {17861, "Dark", "2017-12-01", "tt5753856", {{1, 1, "Secrets", "2017-12-01"}}, 3, true, 70523, "TV-MA"},
      {90000, "Local News Hour", "2019-09-20", "", {{1, 1, "First Night", "2019-09-20"}}, 1, false, 0, ""},
  };
  return all;
}

// For ids the test knows to be in the table; any other ends the program, as there is no row to
// refer to.
const FakeFilm& FakeDatabases::film(std::int64_t id) {
  for (const FakeFilm& f : films()) {
    if (f.id == id) return f;
  }
  std::abort();
}

// Looks up by the TVmaze number, not the TMDB one: The Office is 526 here, not 2316.
const FakeShow& FakeDatabases::show(std::int64_t id) {
  for (const FakeShow& s : shows()) {
    if (s.id == id) return s;
  }
  std::abort();
}

// Describes files as a scan of media folders would, without creating any on disk.
std::vector<media::Info> FakeDatabases::library() {
  std::vector<media::Info> out;
  int n = 0;
  auto add = [&](std::string folder, std::string file, std::string title, int year, std::string show = {},
                 int season = 0, int episode = 0, bool home = false) {
    media::Info i;
    char id[17];
    // Sixteen hex digits and the closing zero fill the 17 bytes. The ids follow the order of the
    // calls below: the tenth file, Primer, is 000000000000000a, and a file added in the middle
    // shifts those after it.
    std::snprintf(id, sizeof id, "%016x", ++n);
    i.ID = id;
    // The path has to be put together first, as the next line moves the folder's name away.
    i.Path = "/media/" + folder + "/" + file;
    i.Folder = std::move(folder);
    i.Title = std::move(title);
    i.Year = year;
    i.Show = std::move(show);
    i.Season = season;
    i.Episode = episode;
    i.Home = home;
    out.push_back(std::move(i));
  };
  add("Heat (1995)", "Heat (1995) part 1.mkv", "Heat", 1995);
  add("Heat (1995)", "Heat (1995) part 2.mkv", "Heat", 1995);
  add("Heat (1986)", "Heat (1986).mkv", "Heat", 1986);
  add("Films", "Solaris (1972).mkv", "Solaris", 1972);
  add("Films", "Solaris (2002).mkv", "Solaris", 2002);
  add("Films", "The Matrix 1999 1080p.mkv", "The Matrix", 1999);
  add("Films", "Inception.2010.mkv", "Inception", 2010);
  add("Films", "Amélie (2001).mkv", "Amélie", 2001);
  add("Films", "Up (2009).mkv", "Up", 2009);
  add("Films", "Primer.mkv", "Primer", 0);
  add("Films", "גבעת חלפון אינה עונה (1976).mkv", "גבעת חלפון אינה עונה", 1976);
  // The file name tells nothing here; the film's title and year stand only in the folder name.
  add("Blade Runner (1982)", "movie.mkv", "movie", 0);
  add("Films", "Untitled Project.mkv", "Untitled Project", 0);
  // A film that is in neither table, so there is no row for it to be matched with; the same goes
  // for Nonexistent Show below.
  add("Films", "Nowhere Tape (2003).mkv", "Nowhere Tape", 2003);
  // Films have season 0 as well, so a special is told from a film by its show and episode, not by
  // its season.
  add("The Office", "The Office S00E01.mkv", "The Accountants", 0, "The Office", 0, 1);
  add("The Office", "The Office S01E01.mkv", "Pilot", 0, "The Office", 1, 1);
  add("The Office", "The Office S01E02.mkv", "Diversity Day", 0, "The Office", 1, 2);
  add("Breaking Bad", "Breaking Bad S01E01.mkv", "Pilot", 0, "Breaking Bad", 1, 1);
  add("Dark", "Dark S01E01.mkv", "Secrets", 0, "Dark", 1, 1);
  add("Local News Hour", "Local News Hour S01E01.mkv", "First Night", 0, "Local News Hour", 1, 1);
  add("Nonexistent Show", "Nonexistent Show S01E01.mkv", "", 0, "Nonexistent Show", 1, 1);
  add("Home Videos", "Birthday 2019.mp4", "Birthday 2019", 0, {}, 0, 0, true);
  return out;
}

std::unique_ptr<FakeDatabases> FakeDatabases::start() {
  auto fake = FakeService::start();
  if (!fake) return nullptr;
  auto db = std::unique_ptr<FakeDatabases>(new FakeDatabases(std::move(fake)));
  // The handler holds a plain pointer, which stays good because the object is on the heap and does
  // not move when the unique_ptr is handed to the caller.
  db->fake_->route([raw = db.get()](const FakeService::Request& r) { return raw->respond(r); });
  return db;
}

FakeDatabases::FakeDatabases(std::unique_ptr<FakeService> fake) : fake_(std::move(fake)) {}

meta::Bases FakeDatabases::bases() const {
  // The services share one server and are told apart by the start of the path, which respond()
  // reads as its first segments. A prefix changed here must be changed there too. TVmaze pictures
  // have their own prefix, /tvimg, written by showAnswer().
  meta::Bases b;
  b.tmdb = base() + "/3";
  b.tmdbImage = base() + "/t/p";
  b.tvmaze = base() + "/tvmaze";
  b.wikipedia = base() + "/wikipedia";
  b.wikidata = base() + "/wikidata";
  return b;
}

void FakeDatabases::exportEnvironment() const {
  meta::Bases b = bases();
  ::setenv("VIMBREL_SERVICE_TMDB", b.tmdb.c_str(), 1);
  ::setenv("VIMBREL_SERVICE_TMDB_IMAGE", b.tmdbImage.c_str(), 1);
  ::setenv("VIMBREL_SERVICE_TVMAZE", b.tvmaze.c_str(), 1);
  ::setenv("VIMBREL_SERVICE_WIKIPEDIA", b.wikipedia.c_str(), 1);
  ::setenv("VIMBREL_SERVICE_WIKIDATA", b.wikidata.c_str(), 1);
}

// Replaces the answer for paths that start with the prefix and whose query holds `when`, such as
// "language=he-IL". The newest matching switch wins, so a later call can cover an earlier, wider
// one.
void FakeDatabases::fail(const std::string& prefix, int status, const std::string& when) {
  std::lock_guard lock(mu_);
  switches_.push_back({prefix, FakeService::Answer{.status = status, .body = R"({"status_message":"failing"})"}, true, when});
}

// Does not replace the answer, which is built as usual and then held back. As respond() takes a
// single switch, this one added after fail() for the same path hides the failure.
void FakeDatabases::slow(const std::string& prefix, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  switches_.push_back({prefix, FakeService::Answer{.delay = delay}, false});
}

void FakeDatabases::malformed(const std::string& prefix, std::string body, std::string contentType,
                              const std::string& when) {
  std::lock_guard lock(mu_);
  switches_.push_back(
      {prefix, FakeService::Answer{.status = 200, .contentType = std::move(contentType), .body = std::move(body)}, true, when});
}

void FakeDatabases::pictureAsPage(const std::string& prefix) {
  malformed(prefix, "<!doctype html><html><body>Not a picture</body></html>", "text/html; charset=utf-8");
}

// Starts with a real JPEG and is filled up with zero bytes, so the beginning and the content type
// look right and the size is what stands out. A count below the small picture's own size would cut
// it short.
void FakeDatabases::hugePicture(const std::string& prefix, std::size_t bytes) {
  std::string body = tinyJPEG();
  body.resize(bytes, '\0');
  malformed(prefix, std::move(body), "image/jpeg");
}

void FakeDatabases::latency(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  latency_ = delay;
}

void FakeDatabases::clearSwitches() {
  std::lock_guard lock(mu_);
  switches_.clear();
  latency_ = std::chrono::milliseconds(0);
}

std::optional<FakeService::Answer> FakeDatabases::respond(const FakeService::Request& r) const {
  // The switch is copied out under the lock, so the answer can be built without it and
  // clearSwitches() cannot take the switch away meanwhile.
  std::optional<Switch> sw;
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mu_);
    delay = latency_;
    for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
      if (r.path.starts_with(it->prefix) && holds(r, it->when)) {
        sw = *it;
        break;
      }
    }
  }
  FakeService::Answer a;
  if (sw && sw->replace) {
    a = sw->answer;
  } else {
    // The lambda lets each branch return its answer at once, while the delay below is still set on
    // it.
    a = [&]() -> FakeService::Answer {
      const std::vector<std::string> seg = segments(r.path);
      // Gives an empty string past the end, so a short path can be compared without checking its
      // length first.
      auto at = [&](std::size_t i) { return i < seg.size() ? seg[i] : std::string(); };
      const std::string b = base();
      if (at(0) == "3") {
        if (at(1) == "search" && at(2) == "movie" && seg.size() == 3) {
          bj::array results;
          // A missing year gives 0 and an unreadable one -1, and neither filters. With year=1995,
          // "Heat" leaves film 949 alone.
          std::int64_t year = r.has("year") ? number(r.q("year")) : 0;
          for (const FakeFilm& f : films()) {
            if (!matches(r.q("query"), f.title) && !matches(r.q("query"), f.original)) continue;
            if (year > 0 && f.date.substr(0, 4) != std::to_string(year)) continue;
            results.push_back(filmHit(f));
          }
          return json({{"page", 1}, {"results", std::move(results)}, {"total_results", results.size()}});
        }
        const bool hebrew = r.q("language") == "he-IL";
        if (at(1) == "search" && at(2) == "multi" && seg.size() == 3) return json(search(r));
        if (at(1) == "movie" && (seg.size() == 3 || (seg.size() == 4 && at(3) == "release_dates"))) {
          if (at(2) == id(adultFilm) && seg.size() == 3) return json(adultFilmAnswer(true));
          for (const FakeFilm& f : films()) {
            if (id(f.id) != at(2)) continue;
            return json(seg.size() == 3 ? filmDetails(f, hebrew) : bj::value(releaseDates(f.cert)));
          }
          return notFound();
        }
        if (at(1) == "search" && at(2) == "tv" && seg.size() == 3) {
          bj::array results;
          for (const FakeShow& s : shows()) {
            if (s.tmdb == 0 || !matches(r.q("query"), s.name)) continue;
            results.push_back({{"id", s.tmdb},
                               {"name", s.name},
                               {"original_name", s.name},
                               {"first_air_date", s.premiered},
                               {"popularity", 10.0}});
          }
          return json({{"page", 1}, {"results", std::move(results)}});
        }
        if (at(1) == "tv" && (seg.size() == 3 || (seg.size() == 4 && at(3) == "content_ratings"))) {
          if (at(2) == id(namelessShow) && seg.size() == 3) return json(namelessShowAnswer(true));
          for (const FakeShow& s : shows()) {
            // Without the check for 0, the path /3/tv/0 would find Local News Hour.
            if (s.tmdb == 0 || id(s.tmdb) != at(2)) continue;
            if (seg.size() == 4) {
              return json({{"id", s.tmdb}, {"results", bj::array{bj::object{{"iso_3166_1", "US"}, {"rating", s.rating}}}}});
            }
            return json(tvDetails(s, hebrew));
          }
          return notFound();
        }
        return notFound();
      }
      // Two more segments follow the prefix, as in /t/p/w500/p949.jpg. They are not checked
      // against the tables: a path ending in .png gives the PNG and any other the JPEG.
      if (at(0) == "t" && at(1) == "p" && seg.size() == 4) {
        if (r.path.ends_with(".png")) return FakeService::Answer{.contentType = "image/png", .body = tinyPNG()};
        return FakeService::Answer{.contentType = "image/jpeg", .body = tinyJPEG()};
      }
      if (at(0) == "tvimg" && seg.size() == 2) return FakeService::Answer{.contentType = "image/jpeg", .body = tinyJPEG()};
      if (at(0) == "tvmaze") {
        bool embed = r.query.count("embed[]") > 0;
        // Gives one series, the first match in table order, where the plain search below gives a
        // list with scores and without embedded episodes or cast.
        if (at(1) == "singlesearch" && at(2) == "shows") {
          for (const FakeShow& s : shows()) {
            if (matches(r.q("q"), s.name)) return json(showAnswer(s, b, embed));
          }
          return notFound();
        }
        if (at(1) == "search" && at(2) == "shows") {
          bj::array hits;
          for (const FakeShow& s : shows()) {
            if (matches(r.q("q"), s.name)) hits.push_back({{"score", 0.9}, {"show", showAnswer(s, b, false)}});
          }
          return json(hits);
        }
        if (at(1) == "shows" && seg.size() >= 3) {
          for (const FakeShow& s : shows()) {
            if (id(s.id) != at(2)) continue;
            if (seg.size() == 3) return json(showAnswer(s, b, embed));
            if (seg.size() == 4 && at(3) == "images") {
              const std::string n = id(s.id);
              return json(bj::array{
                  bj::object{{"id", 1}, {"type", "poster"}, {"resolutions", {{"original", {{"url", b + "/tvimg/p" + n + ".jpg"}}}}}},
                  bj::object{{"id", 2}, {"type", "background"}, {"resolutions", {{"original", {{"url", b + "/tvimg/bg" + n + ".jpg"}}}}}},
                  bj::object{{"id", 3}, {"type", "background"}, {"resolutions", {{"original", {{"url", b + "/tvimg/bg" + n + "b.jpg"}}}}}},
              });
            }
          }
          return notFound();
        }
      }
      // Wikipedia and Wikidata paths end here too: bases() gives them an address, but there is no
      // data behind it.
      return notFound();
    }();
  }
  // The longest of the delays counts, not their sum: a latency of 50 ms and a slow() of 200 ms
  // hold the answer back for 200 ms.
  a.delay = std::max({a.delay, delay, sw ? sw->answer.delay : std::chrono::milliseconds(0)});
  return a;
}

}  // namespace vimbrel::testing
