// Films the film database does not know (or every film while no film-database key is
// in force) are looked up in the encyclopedia and its knowledge base: the search finds
// at most three pages, and the first whose knowledge-base item is a film of the right
// title and year gives a smaller record.
#include <re2/re2.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "media/unicode.h"
#include "meta/store.h"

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

// --- the answers read ------------------------------------------------------------------

struct SearchHit {
  std::string title;
};
struct SearchList {
  std::vector<SearchHit> search;
};
struct SearchAnswer {
  SearchList query;
};
struct Image {
  std::string source;
};
struct Summary {
  std::string title;
  std::string extract;
  std::string wikibase_item;
  Image originalimage;
};

void fromJson(json::Reader& r, SearchHit& v) { r.field("title", v.title); }
void fromJson(json::Reader& r, SearchList& v) { r.field("search", v.search); }
void fromJson(json::Reader& r, SearchAnswer& v) { r.field("query", v.query); }
void fromJson(json::Reader& r, Image& v) { r.field("source", v.source); }
void fromJson(json::Reader& r, Summary& v) {
  r.field("title", v.title);
  r.field("extract", v.extract);
  r.field("wikibase_item", v.wikibase_item);
  r.field("originalimage", v.originalimage);
}

const boost::json::object* objectAt(const boost::json::object* o, std::string_view name) {
  if (!o) return nullptr;
  auto it = o->find(name);
  return it == o->end() ? nullptr : it->value().if_object();
}

std::string text(const boost::json::string& s) { return json::detail::toValidUtf8(std::string_view(s.data(), s.size())); }

// The `entities` object of a knowledge-base answer.
const boost::json::value* entitiesOf(const boost::json::value& answer) {
  const auto* o = answer.if_object();
  if (!o) return nullptr;
  auto it = o->find("entities");
  return it == o->end() ? nullptr : &it->value();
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

std::string pathSegment(std::string_view s) {
  const bool dotsOnly = !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
  if (dotsOnly) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) out += "%2E";
    return out;
  }
  return text::percentEncode(s, text::PercentForm::component);
}

std::vector<std::string> claimValues(const boost::json::value& entities, std::string_view item,
                                     std::string_view property) {
  std::vector<std::string> out;
  const auto* claims = objectAt(objectAt(entities.if_object(), item), "claims");
  if (!claims) return out;
  auto list = claims->find(property);
  if (list == claims->end() || !list->value().is_array()) return out;
  for (const auto& statement : list->value().get_array()) {
    const auto* datavalue = objectAt(objectAt(statement.if_object(), "mainsnak"), "datavalue");
    if (!datavalue) continue;
    auto value = datavalue->find("value");
    if (value == datavalue->end()) continue;
    if (const auto* s = value->value().if_string()) {
      out.push_back(text(*s));
      continue;
    }
    const auto* o = value->value().if_object();
    if (!o) continue;
    auto id = o->find("id");
    if (id != o->end() && id->value().is_string()) {
      out.push_back(text(id->value().get_string()));
      continue;
    }
    auto time = o->find("time");
    if (time != o->end() && time->value().is_string()) {
      std::string t = text(time->value().get_string());
      if (t.starts_with('+')) t.erase(0, 1);
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> Store::wikiGenres(const std::vector<std::string>& ids) const {
  std::vector<std::string> genres;
  if (ids.empty()) return genres;
  const std::vector<std::string> asked(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), maxGenreIDs)));
  std::string joined;
  for (const auto& id : asked) joined += (joined.empty() ? "" : "|") + id;
  const std::string url = bases.Wikidata + "/w/api.php?" +
                          net::formEncode({{"action", "wbgetentities"},
                                           {"props", "labels"},
                                           {"languages", "en"},
                                           {"format", "json"},
                                           {"ids", joined}});
  boost::json::value answer;
  if (!getJSON(url, {}, answer)) return genres;
  const boost::json::value* entities = entitiesOf(answer);
  if (!entities) return genres;
  for (const auto& id : asked) {
    const auto* en = objectAt(objectAt(objectAt(entities->if_object(), id), "labels"), "en");
    if (!en) continue;
    auto value = en->find("value");
    if (value == en->end() || !value->value().is_string()) continue;
    const std::string label = media::uni::lower(text(value->value().get_string()));
    for (const auto& row : genreWords) {
      if (genres.size() >= maxGenres) return genres;
      if (label.find(row.word) == std::string::npos) continue;
      if (std::find(genres.begin(), genres.end(), row.genre) != genres.end()) continue;
      genres.emplace_back(row.genre);
    }
  }
  return genres;
}

Result<Meta> Store::fetchMovieWiki(const std::string& title, int year) const {
  const std::string query = year > 0 ? strf("%s %d film", title, year) : title + " film";
  const std::string searchURL = bases.Wikipedia + "/w/api.php?" +
                                net::formEncode({{"action", "query"},
                                                 {"list", "search"},
                                                 {"srsearch", query},
                                                 {"srlimit", "3"},
                                                 {"format", "json"}});
  SearchAnswer found;
  if (auto ok = getJSON(searchURL, {}, found); !ok) return std::unexpected(ok.error());

  const auto& hits = found.query.search;
  for (std::size_t i = 0; i < hits.size() && i < maxHits; ++i) {
    std::string page = hits[i].title;
    if (page.empty()) continue;
    std::replace(page.begin(), page.end(), ' ', '_');
    Summary summary;
    if (!getJSON(bases.Wikipedia + "/api/rest_v1/page/summary/" + pathSegment(page), {}, summary)) continue;
    const std::string& item = summary.wikibase_item;
    if (!re2::RE2::FullMatch(item, itemID())) continue;

    boost::json::value answer;
    if (!getJSON(bases.Wikidata + "/wiki/Special:EntityData/" + item + ".json", {}, answer)) continue;
    const boost::json::value* entities = entitiesOf(answer);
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
    m.poster = download(summary.originalimage.source);
    m.source = "wikipedia";
    for (const auto& id : claimValues(*entities, item, "P345")) {
      // Only the first value counts; one that is no IMDb id is not kept, since the
      // ratings and the Hebrew titles put it into their requests.
      if (re2::RE2::FullMatch(id, imdbID())) m.imdb = id;
      break;
    }
    m.genres = wikiGenres(claimValues(*entities, item, "P136"));
    return m;
  }
  return fail(errNotFound());
}

}  // namespace vimbrel::meta
