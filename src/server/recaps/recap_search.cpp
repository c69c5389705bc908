/*
 * Asks YouTube's data API for videos matching a query and returns them ranked by the words in
 * their titles. searchYouTube builds the address, fetches it under a time limit and a size cap,
 * decodes the few fields it needs and sorts what it kept by recapScore. It holds no state between
 * calls, so caching and limiting searches are left to the caller.
 */
#include "server/recaps/recap_search.h"

#include <algorithm>
#include <atomic>
#include <stop_token>

#include "media/unicode.h"
#include "meta/requests.h"
#include "net/client.h"
#include "net/services.h"

namespace vimbrel::server {

namespace {

struct Weight {
  std::string_view phrase;
  int weight;
};
// The weights add up, so a mixed title lands in between: "Finale Explained" gets 1 - 1 = 0, and
// "Recap Trailer" gets 3 - 3 = 0.
constexpr Weight kWeights[] = {
    {"recap", 3},   {"everything you need to know", 3},
    {"summary", 2}, {"explained", 1},
    {"promo", -3},  {"trailer", -3},
    {"teaser", -3}, {"sneak peek", -3},
    {"reaction", -2}, {"finale", -1},
    {"episode", -1},
};

// The parts of a search answer that are read.
struct Thumb {
  std::string url;
};
struct Thumbs {
  Thumb medium;
};
struct Snippet {
  std::string title;
  std::string channelTitle;
  Thumbs thumbnails;
};
struct VideoID {
  std::string videoId;
};
struct Hit {
  VideoID id;
  Snippet snippet;
};
struct SearchAnswer {
  std::vector<Hit> items;
};
// Each overload pairs a JSON name with the member it belongs to, and the visitor f decides what is
// done with the pair. The names must match the API's spelling.
template <class F>
void fields(F& f, Thumb& x) {
  f("url", x.url);
}
template <class F>
void fields(F& f, Thumbs& x) {
  f("medium", x.medium);
}
template <class F>
void fields(F& f, Snippet& x) {
  f("title", x.title);
  f("channelTitle", x.channelTitle);
  f("thumbnails", x.thumbnails);
}
template <class F>
void fields(F& f, VideoID& x) {
  f("videoId", x.videoId);
}
template <class F>
void fields(F& f, Hit& x) {
  f("id", x.id);
  f("snippet", x.snippet);
}
template <class F>
void fields(F& f, SearchAnswer& x) {
  f("items", x.items);
}

}  // namespace

int recapScore(std::string_view title) {
  const std::string lower = media::uni::lower(title);
  int score = 0;
  for (const Weight& w : kWeights) {
    if (lower.find(w.phrase) != std::string::npos) score += w.weight;
  }
  return score;
}

// The result contains the key, so it must not be put in a log or an error text.
std::string recapSearchAddress(std::string_view base, const std::string& query, const std::string& key) {
  return std::string(base) + "/search?" +
         net::formEncode({{"part", "snippet"},
                          {"type", "video"},
                          {"videoEmbeddable", "true"},
                          {"maxResults", std::to_string(recapMaxVideos)},
                          {"q", query},
                          {"key", key}});
}

std::string recapWebAddress(std::string_view base, const std::string& query) {
  return std::string(base) + "/results?" + net::formEncode({{"search_query", query}});
}

Result<std::vector<RecapVideo>> searchYouTube(const http::Request& r, const std::string& query,
                                              const std::string& key, std::chrono::milliseconds within) {
  std::atomic<bool> stop{false};
  // Turns the request's stop token into the plain flag that the network call is given. Both are
  // locals that outlive the call.
  std::stop_callback onGone(r.stopToken(), [&stop] { stop.store(true); });
  net::Get g;
  g.url = recapSearchAddress(net::baseAddress("YOUTUBE_API"), query, key);
  g.userAgent = meta::userAgent;
  g.deadline = within;
  g.maxBody = recapBodyCap;
  g.stop = &stop;
  const net::Client client(within);
  auto answer = client.get(g);
  // The cause may carry the address, and with it the key.
  if (!answer) return fail("request failed");
  // The status is looked at before the body, so an error page is not decoded as a search answer.
  if (answer->status != 200) return fail("YouTube answered " + answer->statusLine());
  if (answer->cut) return fail("the answer is larger than 1 MiB");
  SearchAnswer found;
  if (auto decoded = json::decode(answer->body, found); !decoded) return std::unexpected(decoded.error());
  std::vector<RecapVideo> videos;
  for (Hit& h : found.items) {
    if (h.id.videoId.empty()) continue;
    // The cut comes before the ranking: a seventh video is left out even if its title would score
    // highest.
    if (videos.size() == recapMaxVideos) break;
    videos.push_back({std::move(h.id.videoId), std::move(h.snippet.title), std::move(h.snippet.channelTitle),
                      std::move(h.snippet.thumbnails.medium.url)});
  }
  // The score is worked out anew in each comparison, which stays cheap with at most six videos.
  std::stable_sort(videos.begin(), videos.end(),
                   [](const RecapVideo& a, const RecapVideo& b) { return recapScore(a.title) > recapScore(b.title); });
  return videos;
}

}  // namespace vimbrel::server
