// GET /api/recap (route 14).
#include <algorithm>
#include <charconv>

#include "base/format.h"
#include "keys/keys.h"
#include "log/log.h"
#include "media/unicode.h"
#include "net/services.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/recaps/recaps.h"

namespace vimbrel::server {

namespace {

constexpr std::string_view kBadRequest = "bad show or season";
constexpr std::string_view kSwitchedOff = "Looking up details online is switched off for this title.";
constexpr std::string_view kSearchFailed = "YouTube search failed. Check the API key in Settings.";
constexpr std::string_view kTooMany = "Too many searches in a minute. Wait a little.";
constexpr std::size_t kMaxShow = 200;
constexpr int kMaxSeason = 200;

// A season number: decimal digits alone, from 1 to 200.
std::optional<int> seasonOf(std::string_view text) {
  // Three digits at most keep the number far below int's limit, so the result of from_chars needs
  // no check. "007" gives 7, while "0", "201" and "0012" are refused.
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  if (n < 1 || n > kMaxSeason) return std::nullopt;
  return n;
}

std::chrono::steady_clock::time_point clockPoint(std::int64_t unixSeconds) {
  // Such a point has the wall clock's count but steady_clock's type, so it can be compared only
  // with points made the same way, not with steady_clock::now().
  return std::chrono::steady_clock::time_point(std::chrono::seconds(unixSeconds));
}

}  // namespace

// mu_ is taken twice, once to look the entry up and once to store a new one, and the search runs
// between the two without it. Two requests that miss the same entry at once therefore both search.
void Recaps::handleRecap(http::Request& r, http::ResponseWriter& w) {
  const std::string asked = r.query("show");
  const std::optional<int> season = seasonOf(r.query("season"));
  if (asked.empty() || asked.size() > kMaxShow || !season) return http::writeError(w, 400, kBadRequest);
  const std::optional<std::string> show = showKnown(r, asked);
  // A show the library lacks and one the request may not watch get the same answer as a malformed
  // query.
  if (!show) return http::writeError(w, 400, kBadRequest);
  if (!lookups_.lookupAllowed("show:" + media::uni::lower(*show))) return http::writeError(w, 403, kSwitchedOff);

  // The client's spelling is what is searched for and answered; only the cache key is
  // the library's, so that every spelling of the show shares one entry.
  RecapAnswer answer;
  answer.query = strf("%s season %d recap", asked, *season);
  answer.search = recapWebAddress(net::baseAddress("YOUTUBE_WEB"), answer.query);
  const std::string cacheKey = strf("%s season %d recap", *show, *season);
  const std::string key = keys::inForce(config_.config().YouTubeKey, keys::YouTube());
  // Without a key neither the cache nor the site is asked: the answer has the web search address,
  // no videos and no error.
  if (key.empty()) return writeJSON(w, answer);

  const std::int64_t now = clock_.unixSeconds();
  const std::string client = deviceKey(r);
  std::uint64_t generation = 0;
  bool cached = false;
  bool allowed = false;
  {
    // Nothing is written to the client under the lock: a slow reader would hold it.
    MutexLock lock(mu_);
    generation = cache_.generation;
    auto it = cache_.entries.find(cacheKey);
    // An entry exactly 2,592,000 seconds old is still used; one second more makes it a miss.
    if (it != cache_.entries.end() && now - it->second.fetched <= recapKeepSeconds) {
      answer.videos = it->second.videos;
      cached = true;
    } else {
      allowed = tvAllow(cache_.searches, client, recapSearchesPerMinute, std::chrono::minutes(1), clockPoint(now));
    }
  }
  if (cached) return writeJSON(w, answer);
  if (!allowed) {
    w.header().set("Retry-After", "30");
    return http::writeError(w, 429, kTooMany);
  }

  auto found = searchYouTube(r, answer.query, key, searchTime_);
  if (!found) {
    log::logf("recap %q: %v", answer.query, found.error());
    // A failure is answered but not cached, so a later request may search again.
    answer.error = kSearchFailed;
    return writeJSON(w, answer);
  }
  answer.videos = *found;
  bool kept = false;
  {
    MutexLock lock(mu_);
    // A changed generation means empty() ran during the search, so these videos may come from the
    // old key: the client gets them, the cache does not.
    if (cache_.generation == generation) {
      cache_.put(cacheKey, RecapCache::Entry{std::move(*found), now});
      kept = true;
    }
  }
  // save() takes saving_ and then mu_, so it must wait until the lock above is released.
  if (kept) save();
  writeJSON(w, answer);
}

}  // namespace vimbrel::server
