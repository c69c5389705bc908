/*
 * Answers a request for recap videos of one season: it checks the show and season, looks in the
 * cache, and only on a miss searches YouTube, ranks the hits by title and stores them. The cache
 * check and the store each take mu_, while the search between them runs unlocked, so a generation
 * number read at the check decides whether the result may still be stored. Saving encodes the
 * entries under mu_ but writes the two files under the saving mutex alone. Emptying the cache and
 * removing its files are separate steps.
 */
#include "server/recap.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <stop_token>

#include "base/format.h"
#include "http/response.h"
#include "keys/keys.h"
#include "log/log.h"
#include "media/unicode.h"
#include "meta/store.h"
#include "net/client.h"
#include "net/services.h"
#include "safefile/safefile.h"
#include "server/answers.h"
#include "server/marks.h"
#include "server/server.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

// These names serve both the client's answer and recaps.json. The reader below must use the same
// ones, and renaming one would leave that field unread in files already saved.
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

constexpr std::string_view kBadRequest = "bad show or season";
constexpr std::string_view kSwitchedOff = "Looking up details online is switched off for this title.";
constexpr std::string_view kSearchFailed = "YouTube search failed. Check the API key in Settings.";
constexpr std::string_view kTooMany = "Too many searches in a minute. Wait a little.";
// Compared with std::string::size, so the limit counts bytes: a title in a non-Latin script
// reaches it with fewer than 200 characters.
constexpr std::size_t kMaxShow = 200;
constexpr int kMaxSeason = 200;

struct Weight {
  std::string_view phrase;
  int weight;
};
// Phrases must be in lower case, because recapScore looks for them in a lowered title.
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
// Each reader handles one level of the JSON, so an address is reached as items, snippet,
// thumbnails, medium, url.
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

// A season number: decimal digits alone, from 1 to 200.
std::optional<int> seasonOf(std::string_view text) {
  // Three digits at most keep the number under 1000, so the conversion below cannot overflow.
  if (text.empty() || text.size() > 3) return std::nullopt;
  // from_chars alone would stop at the first non-digit and read "12a" as 12. Leading zeros do
  // pass: "007" gives 7, while "0" and "201" fail the range check.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  if (n < 1 || n > kMaxSeason) return std::nullopt;
  return n;
}

// Puts the server clock's Unix seconds into the type the search limit is given. Such points
// compare only with each other, not with steady_clock::now().
std::chrono::steady_clock::time_point clockPoint(std::int64_t unixSeconds) {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(unixSeconds));
}

}  // namespace

// A phrase counts once however often it occurs, and also inside longer words. "Season 2 Recap:
// Everything You Need to Know" scores 3 + 3 = 6, "Episode 3 recap" scores 3 - 1 = 2, and a title
// with none of the phrases scores 0.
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
  // Runs at once if the client has already gone. It is declared after stop, so it is unregistered
  // before the flag it writes to is destroyed.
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
  // Checked before decoding, since a body cut at the cap is not the whole JSON text.
  if (answer->cut) return fail("the answer is larger than 1 MiB");
  SearchAnswer found;
  if (auto decoded = json::decode(answer->body, found); !decoded) return std::unexpected(decoded.error());
  std::vector<RecapVideo> videos;
  for (Hit& h : found.items) {
    // Skipped before the count is tested, so a hit without a video ID does not use up one of the
    // six places.
    if (h.id.videoId.empty()) continue;
    if (videos.size() == recapMaxVideos) break;
    videos.push_back({std::move(h.id.videoId), std::move(h.snippet.title), std::move(h.snippet.channelTitle),
                      std::move(h.snippet.thumbnails.medium.url)});
  }
  // Ranks only the videos kept above. Stable, so ties stay in the site's order: scores 0, 3, -3, 3
  // put the second video first, then the fourth, the first and the third.
  std::stable_sort(videos.begin(), videos.end(),
                   [](const RecapVideo& a, const RecapVideo& b) { return recapScore(a.title) > recapScore(b.title); });
  return videos;
}

void RecapCache::put(const std::string& query, Entry e) {
  // A repeated query replaces its old entry, so refreshing a stale one does not make the map grow.
  entries.insert_or_assign(query, std::move(e));
  trim();
}

void RecapCache::trim() {
  if (entries.size() <= recapMaxEntries) return;
  // Oldest first; equal times by query, so the same file always keeps the same entries.
  std::vector<std::pair<std::int64_t, const std::string*>> order;
  order.reserve(entries.size());
  for (const auto& [query, e] : entries) order.emplace_back(e.fetched, &query);
  const std::size_t drop = entries.size() - recapMaxEntries;
  // Puts the entries to drop in front without sorting the rest: with 2003 entries drop is 3, and
  // positions 0 to 2 then hold the three oldest in some order. The early return above ensures drop
  // is at least 1, so drop - 1 cannot wrap.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop - 1), order.end(),
                   [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : *a.second < *b.second; });
  // The keys are copied first because order points into the map's own nodes, which erase destroys.
  std::vector<std::string> gone;
  gone.reserve(drop);
  for (std::size_t i = 0; i < drop; ++i) gone.push_back(*order[i].second);
  for (const std::string& query : gone) entries.erase(query);
}

Result<std::pair<std::string, std::string>> RecapCache::encode() const {
  json::Writer lists;
  lists.beginObject();
  std::map<std::string, std::int64_t> times;
  for (const auto& [query, e] : entries) {
    lists.field(query, e.videos);
    times.emplace(query, e.fetched);
  }
  lists.endObject();
  if (lists.failed()) return fail("json: " + lists.failure());
  auto stamps = json::encode(times);
  if (!stamps) return std::unexpected(stamps.error());
  return std::pair(lists.take(), std::move(*stamps));
}

void RecapCache::decode(const std::optional<std::string>& recaps, const std::optional<std::string>& times,
                        std::int64_t now) {
  entries.clear();
  if (!recaps) return;
  std::map<std::string, std::vector<RecapVideo>> lists;
  if (!json::decode(*recaps, lists)) return;
  std::map<std::string, std::int64_t> stamps;
  // A damaged times file costs only the times: the stamps are cleared, and every entry then counts
  // as fetched now.
  if (times && !json::decode(*times, stamps)) stamps.clear();
  for (auto& [query, videos] : lists) {
    auto t = stamps.find(query);
    // A time still to come would keep the entry for ever.
    const std::int64_t fetched = t == stamps.end() ? now : std::min(t->second, now);
    // Both maps are sorted by query, so each entry belongs at the end and the hint avoids a
    // search.
    entries.emplace_hint(entries.end(), query, Entry{std::move(videos), fetched});
  }
  trim();
}

// Finds the library's spelling of a show by comparing folded names. Items this client may not
// watch are passed over, so a withheld show gives the same empty result as an unknown one.
std::optional<std::string> Server::showKnown(const http::Request& r, std::string_view show) const {
  const std::string folded = media::uni::fold(show);
  std::optional<std::string> found;
  for (const media::Item& item : lib_->List()) {
    if (item->Show.empty() || media::uni::fold(item->Show) != folded || !mayWatch(r, *item)) continue;
    // The client's own spelling wins where the library has it; else the first in the
    // library's order, so the same request always finds the same spelling.
    if (item->Show == show) return item->Show;
    if (!found) found = item->Show;
  }
  return found;
}

void Server::handleRecap(http::Request& r, http::ResponseWriter& w) {
  const std::string asked = r.query("show");
  const std::optional<int> season = seasonOf(r.query("season"));
  if (asked.empty() || asked.size() > kMaxShow || !season) return http::writeError(w, 400, kBadRequest);
  const std::optional<std::string> show = showKnown(r, asked);
  if (!show) return http::writeError(w, 400, kBadRequest);
  // Asked before the cache is read, so switching lookups off also stops answers already cached.
  if (!ages_->lookupAllowed("show:" + media::uni::lower(*show))) return http::writeError(w, 403, kSwitchedOff);

  // The library's spelling: every spelling of the show shares one entry.
  RecapAnswer answer;
  answer.query = strf("%s season %d recap", *show, *season);
  answer.search = recapWebAddress(net::baseAddress("YOUTUBE_WEB"), answer.query);
  const std::string key = keys::inForce(config().YouTubeKey, keys::YouTube());
  // Without a key the client still gets the query and the link to the site's search page, with an
  // empty video list.
  if (key.empty()) return writeJSON(w, answer);

  // One reading serves the age test, the search limit and the new entry's stamp, so an entry's age
  // counts from before its search.
  const std::int64_t now = parts_.clock->unixSeconds();
  const std::string client = deviceKey(r);
  std::uint64_t generation = 0;
  bool cached = false;
  bool allowed = false;
  {
    // Nothing is written to the client under the lock: a slow reader would hold it.
    std::lock_guard lock(mu_);
    generation = recaps_.generation;
    auto it = recaps_.entries.find(answer.query);
    // An entry exactly 30 days old is still served; one second later it counts as a miss. It stays
    // in the map until a successful search replaces it or trim drops it.
    if (it != recaps_.entries.end() && now - it->second.fetched <= recapKeepSeconds) {
      answer.videos = it->second.videos;
      cached = true;
    } else {
      // Reached only on a miss, so cached answers do not touch the client's allowance.
      allowed = tvAllow(recaps_.searches, client, recapSearchesPerMinute, std::chrono::minutes(1), clockPoint(now));
    }
  }
  if (cached) return writeJSON(w, answer);
  if (!allowed) {
    w.header().set("Retry-After", "30");
    return http::writeError(w, 429, kTooMany);
  }

  auto found = searchYouTube(r, answer.query, key, parts_.recapSearchTime);
  if (!found) {
    // The cause goes to the log and the client gets a fixed text. Nothing is cached, so the next
    // request may search again.
    log::logf("recap %q: %v", answer.query, found.error());
    answer.error = kSearchFailed;
    return writeJSON(w, answer);
  }
  // Copied, because the list itself is moved into the cache below.
  answer.videos = *found;
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    // If the cache was emptied during the search, say from generation 4 to 5, this client still
    // gets its videos but they are not stored.
    if (recaps_.generation == generation) {
      recaps_.put(answer.query, RecapCache::Entry{std::move(*found), now});
      kept = true;
    }
  }
  // Called after mu_ is released, because saveRecaps locks it again.
  if (kept) saveRecaps();
  writeJSON(w, answer);
}

namespace {

std::string recapsPath(const std::string& dataDir) { return (std::filesystem::path(dataDir) / "recaps.json").string(); }
std::string timesPath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / "recaps.times.json").string();
}

}  // namespace

void Server::saveRecaps() {
  if (dataDir_.empty()) return;
  // Taken before mu_. Code that already holds mu_ must not wait for saving, or the two could
  // deadlock.
  std::lock_guard saving(recaps_.saving);
  Result<std::pair<std::string, std::string>> files;
  {
    std::lock_guard lock(mu_);
    files = recaps_.encode();
  }
  Result<void> saved = files ? safefile::WriteFile(recapsPath(dataDir_), files->first, 0600)
                             : Result<void>(std::unexpected(files.error()));
  // Written only if the first file was. If this write fails, queries missing from the older times
  // file count as fetched at load time.
  if (saved) saved = safefile::WriteFile(timesPath(dataDir_), files->second, 0600);
  if (!saved) log::logf("save recaps: %v", saved.error());
}

void Server::loadRecaps() {
  auto read = [](const std::string& path) -> std::optional<std::string> {
    auto bytes = statefile::readIfPresent(path);
    if (!bytes) {
      log::logf("%v", bytes.error());
      return std::nullopt;
    }
    return std::move(*bytes);
  };
  const std::optional<std::string> lists = read(recapsPath(dataDir_));
  // Handed over before decoding: if the text does not decode, the cache starts empty and the next
  // save writes over recaps.json.
  if (lists) statefile::keepUnreadable(recapsPath(dataDir_), *lists);
  const std::optional<std::string> times = read(timesPath(dataDir_));
  std::lock_guard lock(mu_);
  recaps_.decode(lists, times, parts_.clock->unixSeconds());
}

// Takes no lock, so the caller must hold mu_. The search counts stay, so emptying the cache does
// not renew a client's allowance.
void Server::emptyRecaps() {
  recaps_.entries.clear();
  ++recaps_.generation;
}

void Server::forgetRecapFiles() {
  if (dataDir_.empty()) return;
  // Waits for a running save, whose files are then removed. Call this after emptyRecaps and
  // without mu_ held: a save still waiting here then encodes the emptied cache, not the old
  // entries.
  std::lock_guard saving(recaps_.saving);
  std::error_code ignored;  // absent is the usual case
  std::filesystem::remove(recapsPath(dataDir_), ignored);
  std::filesystem::remove(timesPath(dataDir_), ignored);
}

}  // namespace vimbrel::server
