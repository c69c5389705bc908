// The recap cache's contents: the videos found for each query with their fetch times,
// the search counts per client, and the two files they are kept in (recaps.json, with
// the fetch times beside it in recaps.times.json). Plain data: its owner (Recaps) holds
// the lock that guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "server/recaps/recap_search.h"
#include "server/tv_allow.h"

namespace vimbrel::server {

// recaps.json's form: the videos of each query text.
using RecapLists = std::map<std::string, std::vector<RecapVideo>>;

struct RecapCache {
  struct Entry {
    std::vector<RecapVideo> videos;
    std::int64_t fetched = 0;  // Unix seconds
  };
  std::map<std::string, Entry> entries;  // by query text
  CallTimes searches;                    // per client key
  // Moves each time the cache is emptied (a new key): a search begun before is not kept.
  std::uint64_t generation = 0;

  // Stores the entry, dropping the entry fetched first while more than the cap are kept.
  void put(const std::string& query, Entry e);
  // Drops the entries fetched first while more than the cap are kept.
  void trim();
  // The encoded files' contents: recaps.json and recaps.times.json.
  Result<std::pair<std::string, std::string>> encode() const;
  // Reads the two files' contents (either may be absent: nullopt). Entries without a
  // time count as fetched at `now`; undecodable recaps leave the cache empty.
  void decode(const std::optional<std::string>& recaps, const std::optional<std::string>& times, std::int64_t now);
  // The same, with recaps.json already decoded.
  void take(RecapLists lists, const std::optional<std::string>& times, std::int64_t now);
};

}  // namespace vimbrel::server
