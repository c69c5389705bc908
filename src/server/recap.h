// Recap videos: short videos that retell a series up to a season, found on the video
// site's data API for GET /api/recap, ranked by the words of their titles and kept in a
// cache (recaps.json, with the fetch times beside it in recaps.times.json).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "json/json.h"
#include "server/tv_allow.h"

namespace vimbrel::server {

// One video found.
struct RecapVideo {
  std::string id;       // the video's ID on the video site
  std::string title;
  std::string channel;  // the title of the channel that published it
  std::string thumb;    // address of the medium-size thumbnail
  bool operator==(const RecapVideo&) const = default;
};
void toJson(json::Writer& w, const RecapVideo& v);
void fromJson(json::Reader& r, RecapVideo& v);

// The answer of GET /api/recap.
struct RecapAnswer {
  std::string query;
  std::string search;
  std::vector<RecapVideo> videos;
  std::string error;  // left out when empty
};
void toJson(json::Writer& w, const RecapAnswer& a);

inline constexpr std::chrono::milliseconds recapSearchDeadline = std::chrono::seconds(15);
inline constexpr std::size_t recapBodyCap = 1 << 20;
// An entry older than this is searched again: the videos of a season change.
inline constexpr std::int64_t recapKeepSeconds = 30 * 24 * 3600;
// Entries kept at most; one more drops the one fetched first.
inline constexpr std::size_t recapMaxEntries = 2000;
// Searches one client may make in any minute (cached answers do not count).
inline constexpr std::size_t recapSearchesPerMinute = 10;
// The site is asked for this many videos; more in an answer are not kept.
inline constexpr std::size_t recapMaxVideos = 6;

// The weight of a video title: the words that mark a recap raise it, those that mark a
// promotion or a single episode lower it (letter case ignored).
int recapScore(std::string_view title);

// The address of one search of the data API under `base` (its /youtube/v3 address).
std::string recapSearchAddress(std::string_view base, const std::string& query, const std::string& key);
// The address of the site's own search page for the query, under the site's web address.
std::string recapWebAddress(std::string_view base, const std::string& query);

// Searches the video site's data API for the query with the key: the videos in ranked
// order (highest score first, equal scores in the site's order). The search ends after
// `within` or when the request's client goes away. Errors: "request failed" for any
// transport failure, "YouTube answered <status line>", or the decoding error.
Result<std::vector<RecapVideo>> searchYouTube(const http::Request& r, const std::string& query,
                                              const std::string& key,
                                              std::chrono::milliseconds within = recapSearchDeadline);

// The recap cache of the server: the entries under the server mutex, the files written
// one at a time under `saving`.
struct RecapCache {
  struct Entry {
    std::vector<RecapVideo> videos;
    std::int64_t fetched = 0;  // Unix seconds
  };
  std::map<std::string, Entry> entries;  // by query text; under the server mutex
  CallTimes searches;                    // per client key; under the server mutex
  // Moves each time the cache is emptied (a new key): a search begun before is not kept.
  std::uint64_t generation = 0;          // under the server mutex
  // Held from the encoding of the entries to the end of the write (and by the removal of
  // the files), so that the files always end with the latest state.
  std::mutex saving;

  // Stores the entry, dropping the entry fetched first while more than the cap are kept.
  void put(const std::string& query, Entry e);
  // Drops the entries fetched first while more than the cap are kept.
  void trim();
  // The encoded files' contents: recaps.json and recaps.times.json.
  Result<std::pair<std::string, std::string>> encode() const;
  // Reads the two files' contents (either may be absent: nullopt). Entries without a
  // time count as fetched at `now`; undecodable recaps leave the cache empty.
  void decode(const std::optional<std::string>& recaps, const std::optional<std::string>& times, std::int64_t now);
};

}  // namespace vimbrel::server
