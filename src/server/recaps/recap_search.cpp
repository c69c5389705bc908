#include "server/recaps/recap_search.h"

#include <algorithm>
#include <atomic>
#include <stop_token>

#include "media/unicode.h"
#include "meta/requests.h"
#include "net/client.h"
#include "net/services.h"

namespace vimbrel::server {

void toJson(json::Writer& w, const RecapVideo& v) {
  w.beginObject();
  w.field("id", v.id);
  w.field("title", v.title);
  w.field("channel", v.channel);
  w.field("thumb", v.thumb);
  w.endObject();
}

void fromJson(json::Reader& r, RecapVideo& v) {
  r.field("id", v.id);
  r.field("title", v.title);
  r.field("channel", v.channel);
  r.field("thumb", v.thumb);
}

void toJson(json::Writer& w, const RecapAnswer& a) {
  w.beginObject();
  w.field("query", a.query);
  w.field("search", a.search);
  w.field("videos", a.videos);
  w.fieldOmitEmpty("error", a.error);
  w.endObject();
}

namespace {

struct Weight {
  std::string_view phrase;
  int weight;
};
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
void fromJson(json::Reader& r, Thumb& t) { r.field("url", t.url); }
void fromJson(json::Reader& r, Thumbs& t) { r.field("medium", t.medium); }
void fromJson(json::Reader& r, Snippet& s) {
  r.field("title", s.title);
  r.field("channelTitle", s.channelTitle);
  r.field("thumbnails", s.thumbnails);
}
void fromJson(json::Reader& r, VideoID& id) { r.field("videoId", id.videoId); }
void fromJson(json::Reader& r, Hit& h) {
  r.field("id", h.id);
  r.field("snippet", h.snippet);
}
void fromJson(json::Reader& r, SearchAnswer& a) { r.field("items", a.items); }

}  // namespace

int recapScore(std::string_view title) {
  const std::string lower = media::uni::lower(title);
  int score = 0;
  for (const Weight& w : kWeights) {
    if (lower.find(w.phrase) != std::string::npos) score += w.weight;
  }
  return score;
}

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
  if (answer->status != 200) return fail("YouTube answered " + answer->statusLine());
  if (answer->cut) return fail("the answer is larger than 1 MiB");
  SearchAnswer found;
  if (auto decoded = json::decode(answer->body, found); !decoded) return std::unexpected(decoded.error());
  std::vector<RecapVideo> videos;
  for (Hit& h : found.items) {
    if (h.id.videoId.empty()) continue;
    if (videos.size() == recapMaxVideos) break;
    videos.push_back({std::move(h.id.videoId), std::move(h.snippet.title), std::move(h.snippet.channelTitle),
                      std::move(h.snippet.thumbnails.medium.url)});
  }
  std::stable_sort(videos.begin(), videos.end(),
                   [](const RecapVideo& a, const RecapVideo& b) { return recapScore(a.title) > recapScore(b.title); });
  return videos;
}

}  // namespace vimbrel::server
