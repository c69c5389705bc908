// The series database's client: a series with its episodes and cast, its best hit for a
// name, the list of hits, and the series record its answers give. It owns the database's
// address; it keeps nothing between calls.
//
// Thread-safety: every member is const and safe from any thread; nothing is locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "meta/answers.h"
#include "meta/record.h"
#include "meta/requests.h"

namespace vimbrel::meta {

// The address of a series with its episodes and cast embedded.
std::string showAddress(std::string_view base, std::int64_t id);

class SeriesDatabase {
 public:
  SeriesDatabase(const Requests& requests, std::string base);

  // The series at an address (showAddress, or a search with the same embeds).
  Result<TvShow> show(const std::string& url) const;
  Result<TvShow> showByID(std::int64_t id) const { return show(address(id)); }
  // The address of a series of this database (showAddress).
  std::string address(std::int64_t id) const { return showAddress(base_, id); }
  // The one best hit for a name, with its episodes and cast.
  Result<TvShow> bestHit(const std::string& query) const;
  // Every hit of a search for a name.
  Result<std::vector<TvHit>> hits(const std::string& name) const;
  // The same search as the manual match shows it.
  Result<std::vector<TvFound>> searchForMatch(const std::string& query) const;
  // The series database's side of a series record: names, dates, genres, rating,
  // episodes, cast and pictures (downloaded; the backdrop asks its pictures list).
  Meta record(const TvShow& show) const;

 private:
  const Requests& requests_;
  std::string base_;
};

}  // namespace vimbrel::meta
