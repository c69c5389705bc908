// The library index of discovery and the wish list: which library title a film-database
// title is, by the film database's id, the IMDb id, or its names and year. Built whole
// from the library's items and the metadata store's identities, then only read: an
// index may be shared between threads without a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media/library.h"
#include "meta/discover.h"

namespace vimbrel::server {

struct LibTitle {
  std::string key;
  bool show = false;
  std::vector<std::string> names;  // the library's name first, then the record's title
  int year = 0;                    // 0 when unknown
};

// Whether a film-database title, by one of its names, is this library title: the same
// words in a year at most one apart (or either year unknown), or for two known years a
// title of the same words in another order or with words added (sameTitle), within one
// year for a series and in the same year for a film.
bool titleMatch(bool series, const std::vector<std::string>& words, std::string_view name, int year,
                const LibTitle& title);

// The library's titles, made for answering `find` quickly; built whole, then only read.
struct LibIndex {
  std::chrono::steady_clock::time_point made;
  std::uint64_t gen = 0;   // the metadata store's generation it was built at
  std::size_t count = 0;   // the library items it was built from
  // The library's own change count: a scan that replaces one title by another keeps the
  // count of items as it was.
  std::uint64_t libGen = 0;
  std::map<std::int64_t, std::string> tmdb;  // films only
  std::map<std::string, std::string> imdb;   // films and series
  std::map<std::string, std::vector<const LibTitle*>> byWord;  // into `titles`
  std::map<std::string, LibTitle> titles;
  std::set<std::string> showKey;

  LibIndex() = default;
  // byWord points into titles: an index is never copied.
  LibIndex(const LibIndex&) = delete;
  LibIndex& operator=(const LibIndex&) = delete;

  // The key of the library title that the film-database title is, or "".
  std::string find(std::string_view kind, std::int64_t id, std::string_view imdbID, int year,
                   const std::vector<std::string>& names) const;
};

// What the index is built from: the library's items in list order, and the metadata
// store's identities (every record not marked missing).
using IdentVisitor = std::function<void(const std::string& key, const meta::Ident& ident)>;
std::shared_ptr<LibIndex> buildLibIndex(const std::vector<media::Item>& items,
                                        const std::function<void(const IdentVisitor&)>& idents);

}  // namespace vimbrel::server
