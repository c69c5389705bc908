// The library index of the wish list and discovery: which library title a film-database
// title is, by the film database's id, the IMDb id, or its names and year.
#include "server/wishes/lib_index.h"

#include <cstdlib>
#include <unordered_set>

#include "base/text.h"
#include "meta/key.h"
#include "meta/match_rules.h"  // meta::words, meta::sameTitle

namespace vimbrel::server {

namespace {

std::string joined(const std::vector<std::string>& words) { return text::join(words, " "); }

}  // namespace

// An exact match needs the same words in the same order. For example, "Dune" (2021) matches a
// library "Dune" dated 2020 or with year 0, but not one dated 1984. Without both years known, the
// looser sameTitle test is not tried.
bool titleMatch(bool series, const std::vector<std::string>& words, std::string_view name, int year,
                const LibTitle& title) {
  const std::string wanted = joined(words);
  const int gap = std::abs(year - title.year);
  for (const std::string& have : title.names) {
    if (joined(meta::words(have)) == wanted && (year == 0 || title.year == 0 || gap <= 1)) return true;
    if (year > 0 && title.year > 0) {
      // The wanted year is handed in for both sides, so the one-year difference allowed to a
      // series is settled here and never reaches sameTitle.
      if (series && gap <= 1 && meta::sameTitle(name, year, have, year)) return true;
      if (!series && gap == 0 && meta::sameTitle(name, year, have, title.year)) return true;
    }
  }
  return false;
}

std::string LibIndex::find(std::string_view kind, std::int64_t id, std::string_view imdbID, int year,
                           const std::vector<std::string>& names) const {
  const bool series = kind == "tv";
  // Only films are looked up by this id, since the map holds films alone and a series may carry
  // the same number as an unrelated film.
  if (!series && id > 0) {
    if (auto it = tmdb.find(id); it != tmdb.end()) return it->second;
  }
  if (!imdbID.empty()) {
    // An IMDb hit of the other kind is not accepted; the search then goes on by name.
    if (auto it = imdb.find(std::string(imdbID)); it != imdb.end() && showKey.contains(it->second) == series) {
      return it->second;
    }
  }
  std::unordered_set<const LibTitle*> tested;
  for (const std::string& name : names) {
    const std::vector<std::string> ws = meta::words(name);
    for (const std::string& w : ws) {
      // The word list narrows the search to titles sharing at least one word with the name, so a
      // name that gives no words finds nothing.
      auto listed = byWord.find(w);
      if (listed == byWord.end()) continue;
      for (const LibTitle* t : listed->second) {
        if (t->show != series || !tested.insert(t).second) continue;
        if (titleMatch(series, ws, name, year, *t)) return t->key;
      }
    }
  }
  return "";
}

std::shared_ptr<LibIndex> buildLibIndex(const std::vector<media::Item>& items,
                                        const std::function<void(const IdentVisitor&)>& idents) {
  // The caller has to set `made`, `gen` and `libGen`, which stay at their defaults here.
  auto index = std::make_shared<LibIndex>();
  index->count = items.size();
  for (const media::Item& item : items) {
    std::string key = meta::Key(*item);
    // Items with the same key become one title, and the first in list order gives its name and
    // year.
    if (index->titles.contains(key)) continue;
    LibTitle t;
    t.key = key;
    if (!item->Show.empty()) {
      t.show = true;
      t.names = {item->Show};
      index->showKey.insert(key);
    } else {
      // Only a film takes its year from the item; a series stays at 0 until an identity brings
      // one.
      t.names = {item->Title};
      t.year = item->Year;
    }
    index->titles.emplace(std::move(key), std::move(t));
  }
  if (idents) {
    // Identities of keys outside the library are passed over. A known year replaces the item's,
    // and when two titles carry the same id, the one visited last keeps it.
    idents([&](const std::string& key, const meta::Ident& ident) {
      auto it = index->titles.find(key);
      if (it == index->titles.end()) return;
      LibTitle& t = it->second;
      if (!ident.title.empty()) t.names.push_back(ident.title);
      if (ident.year > 0) t.year = ident.year;
      if (ident.tmdb > 0 && !t.show) index->tmdb[ident.tmdb] = key;
      if (!ident.imdb.empty()) index->imdb[ident.imdb] = key;
    });
  }
  // Words are listed last, because the identities may have added names. The pointers stay valid
  // since map nodes do not move and no title is added or removed afterwards.
  for (const auto& [key, t] : index->titles) {
    std::unordered_set<std::string> distinct;
    for (const std::string& name : t.names) {
      for (std::string& w : meta::words(name)) {
        if (distinct.insert(w).second) index->byWord[w].push_back(&t);
      }
    }
  }
  return index;
}

}  // namespace vimbrel::server
