// The encyclopedia's client (encyclopedia.h).
#include "meta/encyclopedia.h"

#include <re2/re2.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "media/unicode.h"
#include "meta/answers.h"
#include "meta/match_rules.h"
#include "meta/text.h"

namespace vimbrel::meta {

namespace {

constexpr std::size_t maxHits = 3;
constexpr std::size_t maxGenreIDs = 4;
constexpr std::size_t maxGenres = 3;

// The knowledge-base classes whose instances are films (film, animated film, short
// film, and the like).
constexpr std::string_view filmClasses[] = {"Q11424", "Q24869",  "Q24862", "Q20650540", "Q202866",
                                            "Q506240", "Q229390", "Q93204", "Q226730",   "Q18011172"};

// A word looked for inside a genre item's lower-case English label, and the genre name
// it gives. The order counts: a label gives its genres in this order.
struct GenreWord {
  std::string_view word;
  std::string_view genre;
};
constexpr GenreWord genreWords[] = {
    {"action", "Action"},       {"adventure", "Adventure"},
    {"anim", "Animation"},      {"comedy", "Comedy"},
    {"crime", "Crime"},         {"noir", "Crime"},
    {"heist", "Crime"},         {"documentary", "Documentary"},
    {"drama", "Drama"},         {"family", "Family"},
    {"children", "Family"},     {"fantasy", "Fantasy"},
    {"horror", "Horror"},       {"slasher", "Horror"},
    {"zombie", "Horror"},       {"musical", "Music"},
    {"music", "Music"},         {"mystery", "Mystery"},
    {"detective", "Mystery"},   {"romanc", "Romance"},
    {"romantic", "Romance"},    {"science fiction", "Science Fiction"},
    {"sci-fi", "Science Fiction"}, {"superhero", "Action"},
    {"thriller", "Thriller"},   {"war", "War"},
    {"western", "Western"},     {"histor", "History"},
    {"biograph", "Biography"},  {"sport", "Sport"},
    {"supernatural", "Fantasy"},
};

// A parenthesised film note at the end of a page title: "Heat (1995 film)",
// "Heat (1995 American film)", "Heat (American film)".
const re2::RE2& filmSuffix() {
  static const re2::RE2 re(R"( \((\d{4} )?([a-zA-Z]+ )?film\)$)");
  return re;
}

// Knowledge-base item ids as they may stand in an address; anything else in a summary
// is not followed.
const re2::RE2& itemID() {
  static const re2::RE2 re(R"(Q[0-9]{1,12})");
  return re;
}

const re2::RE2& imdbID() {
  static const re2::RE2 re(R"(tt[0-9]{1,12})");
  return re;
}

// The earliest release date among the publication dates, as "yyyy-mm-dd"; "" when none.
std::string releaseDate(const std::vector<std::string>& dates) {
  std::string best;
  for (const auto& d : dates) {
    if (d.size() < 10) continue;
    std::string day = d.substr(0, 10);
    if (best.empty() || day < best) best = std::move(day);
  }
  return best;
}

bool isFilm(const std::vector<std::string>& classes) {
  return std::any_of(classes.begin(), classes.end(), [](const std::string& c) {
    return std::find(std::begin(filmClasses), std::end(filmClasses), c) != std::end(filmClasses);
  });
}

}  // namespace

Encyclopedia::Encyclopedia(const Requests& requests, std::string wikipedia, std::string wikidata)
    : requests_(requests), wikipedia_(std::move(wikipedia)), wikidata_(std::move(wikidata)) {}

std::vector<std::string> Encyclopedia::genres(const std::vector<std::string>& ids) const {
  std::vector<std::string> genres;
  if (ids.empty()) return genres;
  const std::vector<std::string> asked(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), maxGenreIDs)));
  std::string joined;
  for (const auto& id : asked) joined += (joined.empty() ? "" : "|") + id;
  const std::string url = wikidata_ + "/w/api.php?" +
                          net::formEncode({{"action", "wbgetentities"},
                                           {"props", "labels"},
                                           {"languages", "en"},
                                           {"format", "json"},
                                           {"ids", joined}});
  boost::json::value answer;
  if (!requests_.getJSON(url, {}, answer)) return genres;
  const std::optional<json::Reader> entities = json::Reader(answer).member("entities");
  if (!entities) return genres;
  for (const auto& id : asked) {
    const std::optional<std::string> en = englishLabel(*entities, id);
    if (!en) continue;
    const std::string label = media::uni::lower(*en);
    for (const auto& row : genreWords) {
      if (genres.size() >= maxGenres) return genres;
      if (label.find(row.word) == std::string::npos) continue;
      if (std::find(genres.begin(), genres.end(), row.genre) != genres.end()) continue;
      genres.emplace_back(row.genre);
    }
  }
  return genres;
}

Result<Meta> Encyclopedia::film(const std::string& title, int year) const {
  const std::string query = year > 0 ? strf("%s %d film", title, year) : title + " film";
  const std::string searchURL = wikipedia_ + "/w/api.php?" +
                                net::formEncode({{"action", "query"},
                                                 {"list", "search"},
                                                 {"srsearch", query},
                                                 {"srlimit", "3"},
                                                 {"format", "json"}});
  WikiSearch found;
  if (auto ok = requests_.getJSON(searchURL, {}, found); !ok) return std::unexpected(ok.error());

  const auto& hits = found.query.search;
  for (std::size_t i = 0; i < hits.size() && i < maxHits; ++i) {
    std::string page = hits[i].title;
    if (page.empty()) continue;
    std::replace(page.begin(), page.end(), ' ', '_');
    WikiSummary summary;
    if (!requests_.getJSON(wikipedia_ + "/api/rest_v1/page/summary/" + pathSegment(page), {}, summary)) continue;
    const std::string& item = summary.wikibaseItem;
    if (!re2::RE2::FullMatch(item, itemID())) continue;

    boost::json::value answer;
    if (!requests_.getJSON(wikidata_ + "/wiki/Special:EntityData/" + item + ".json", {}, answer)) continue;
    const std::optional<json::Reader> entities = json::Reader(answer).member("entities");
    if (!entities) continue;
    if (!isFilm(claimValues(*entities, item, "P31"))) continue;

    const std::string released = releaseDate(claimValues(*entities, item, "P577"));
    const int releaseYear = released.empty() ? 0 : yearOf(released);
    if (year > 0 && !released.empty() && std::abs(releaseYear - year) > 1) continue;

    // The summary's title is the page's own (after redirects); markup that a display
    // title may carry is dropped.
    std::string name = plain(summary.title.empty() ? hits[i].title : summary.title);
    re2::RE2::Replace(&name, filmSuffix(), "");
    if (!sameTitle(title, year, name, releaseYear)) continue;

    Meta m;
    m.title = std::move(name);
    m.overview = summary.extract;
    m.released = released;
    m.year = releaseYear > 0 ? releaseYear : year;
    m.poster = requests_.download(summary.originalImage.source);
    m.source = "wikipedia";
    for (const auto& id : claimValues(*entities, item, "P345")) {
      // Only the first value counts; one that is no IMDb id is not kept, since the
      // ratings and the Hebrew titles put it into their requests.
      if (re2::RE2::FullMatch(id, imdbID())) m.imdb = id;
      break;
    }
    m.genres = genres(claimValues(*entities, item, "P136"));
    return m;
  }
  return fail(errNotFound());
}

}  // namespace vimbrel::meta
