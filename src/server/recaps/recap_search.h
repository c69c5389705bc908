// The video-site search of the recap videos: the videos found and the answer of
// GET /api/recap, the ranking of video titles, and one search of the site's data API.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "json/json.h"

namespace vimbrel::server {

// One video found.
struct RecapVideo {
  std::string id;       // the video's ID on the video site
  std::string title;
  std::string channel;  // the title of the channel that published it
  std::string thumb;    // address of the medium-size thumbnail
  bool operator==(const RecapVideo&) const = default;
};
template <class F>
void fields(F& f, RecapVideo& x) {
  f("id", x.id);
  f("title", x.title);
  f("channel", x.channel);
  f("thumb", x.thumb);
}

// The answer of GET /api/recap.
struct RecapAnswer {
  std::string query;
  std::string search;
  std::vector<RecapVideo> videos;
  std::string error;  // left out when empty
};
template <class F>
void fields(F& f, RecapAnswer& x) {
  f("query", x.query);
  f("search", x.search);
  f("videos", x.videos);
  f.omitEmpty("error", x.error);
}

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

}  // namespace vimbrel::server
