// The readers of the answers that a field description cannot say (answers.h): the
// search page that keeps only films and series, the flat cast entries and series hits,
// the find answer of which one id counts, and the knowledge base's answers, read value
// by value.
#include "meta/answers.h"

#include <boost/json.hpp>

#include "meta/discover.h"

namespace vimbrel::meta {

// Read one result at a time, so that only films and series are ever held: a page of a
// few million empty or foreign entries (8 MiB of them fit) costs no more than its text.
void fromJson(json::Reader& r, TmdbFounds& v) {
  if (!r.ok() || r.isNull()) return;
  if (!r.isObject()) {
    r.fail("expected an object");
    return;
  }
  std::optional<json::Reader> list = r.member("results");
  if (!list || list->isNull()) return;
  if (!list->isArray()) {
    list->fail("expected a list");
    return;
  }
  std::vector<TmdbFound> kept;
  for (std::size_t i = 0; i < list->size() && r.ok(); ++i) {
    TmdbFound f;
    list->element(i).read(f);
    if (f.mediaType == "movie" || f.mediaType == "tv") kept.push_back(std::move(f));
  }
  if (r.ok()) v.results = std::move(kept);
}

Result<std::int64_t> firstFilmID(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  json::Reader answer(*parsed);
  if (!answer.isObject()) return fail("find: the answer is not an object");
  std::optional<json::Reader> list = answer.member("movie_results");
  if (!list || !list->isArray() || list->size() == 0) return 0;
  json::Reader first = list->element(0);
  if (!first.isObject()) return 0;
  std::optional<json::Reader> id = first.member("id");
  if (!id) return 0;
  // Anything but a whole number that fits (a text, a fraction, a number past 64 bits)
  // names no film: the reader's failure says so.
  std::int64_t v = 0;
  id->read(v);
  if (!answer.ok()) return 0;
  return v >= 1 && v <= kMaxTitleID ? v : 0;
}

void fromJson(json::Reader& r, TvCast& v) {
  TvPerson person;
  r.field("person", person);
  v.person = std::move(person.name);
  v.personImage = std::move(person.image.medium);
  Named character;
  r.field("character", character);
  v.character = std::move(character.name);
}

void fromJson(json::Reader& r, TvHit& v) {
  TvListedShow show;
  r.field("show", show);
  v.id = show.id;
  v.name = std::move(show.name);
  v.premiered = std::move(show.premiered);
  v.country = !show.network.country.code.empty() ? std::move(show.network.country.code)
                                                 : std::move(show.webChannel.country.code);
}

namespace {

// The member `name` when it is an object.
std::optional<json::Reader> objectAt(const std::optional<json::Reader>& r, std::string_view name) {
  if (!r || !r->isObject()) return std::nullopt;
  std::optional<json::Reader> m = r->member(name);
  if (!m || !m->isObject()) return std::nullopt;
  return m;
}

// The text of a value that is one.
std::optional<std::string> textOf(std::optional<json::Reader> r) {
  if (!r || !r->isString()) return std::nullopt;
  std::string out;
  r->read(out);
  return out;
}

}  // namespace

std::vector<std::string> claimValues(json::Reader entities, std::string_view item, std::string_view property) {
  std::vector<std::string> out;
  const auto claims = objectAt(objectAt(entities, item), "claims");
  if (!claims) return out;
  const auto list = claims->member(property);
  if (!list || !list->isArray()) return out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto datavalue = objectAt(objectAt(list->element(i), "mainsnak"), "datavalue");
    if (!datavalue) continue;
    const auto value = datavalue->member("value");
    if (!value) continue;
    if (auto s = textOf(value)) {
      out.push_back(std::move(*s));
      continue;
    }
    if (!value->isObject()) continue;
    if (auto id = textOf(value->member("id"))) {
      out.push_back(std::move(*id));
      continue;
    }
    if (auto time = textOf(value->member("time"))) {
      if (time->starts_with('+')) time->erase(0, 1);
      out.push_back(std::move(*time));
    }
  }
  return out;
}

std::optional<std::string> englishLabel(json::Reader entities, std::string_view item) {
  const auto en = objectAt(objectAt(objectAt(entities, item), "labels"), "en");
  if (!en) return std::nullopt;
  return textOf(en->member("value"));
}

}  // namespace vimbrel::meta
