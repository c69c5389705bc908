// The IMDb ratings store: IMDb's own ratings of the library's films and series, the
// ratings of the series' episodes, and a top-250 list of films computed from IMDb's
// published data. An update reads the dataset files (dataset.h), keeps only what the
// library asks for and writes imdb.json in the data folder; the library answer reads the
// ratings from memory. The downloads and the parsing run with no lock held, so the
// answer is never held up by an update.
//
// Thread-safety: every member may be called from any thread. Locks: the content's
// reader-writer lock, held only to read or swap the pointer to it, and the update lock,
// held for the whole of an update (and over its back-off); the update lock is taken first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "json/json.h"

namespace vimbrel::imdb {

// Age of `fetched` after which the ratings are read again.
inline constexpr std::int64_t renewEvery = 7 * 24 * 3600;
// Age of `topFetched` after which the top list is computed again.
inline constexpr std::int64_t chartEvery = 30 * 24 * 3600;
// The vote count m of the weighted rating, and the least number of votes a film needs
// for the top list.
inline constexpr std::int64_t chartVotes = 25000;
inline constexpr int chartSize = 250;

// After a failed update the datasets are not asked again at every library refresh (one
// every few minutes): the n-th failure in a row waits retryFirst × 2^(n-1) seconds, at
// most retryMost, before the next update is tried, whatever made it due. A top list
// that cannot be computed (the basics file fails, or fewer than 250 films qualify) waits
// likewise, from chartRetryFirst up to chartRetryMost, while the ratings go on as usual.
// The waits live in memory: a restart tries once at once.
inline constexpr std::int64_t retryFirst = 3600;
inline constexpr std::int64_t retryMost = 24 * 3600;
inline constexpr std::int64_t chartRetryFirst = 24 * 3600;
inline constexpr std::int64_t chartRetryMost = 7 * 24 * 3600;

// The wait after `failures` failures in a row (1 or more).
std::int64_t backoff(int failures, std::int64_t first, std::int64_t most);

// The content of imdb.json; every member is always written.
struct Data {
  std::int64_t fetched = 0;                                        // Unix seconds of the last successful update
  std::map<std::string, double> titles;                            // IMDb id -> rating
  std::map<std::string, std::map<std::string, double>> episodes;   // series id -> "season-episode" -> rating
  std::map<std::string, bool> asked;                               // every id the last update asked for
  std::map<std::string, int> top;                                  // IMDb id -> rank 1 to 250
  std::int64_t topFetched = 0;                                     // Unix seconds the top list was computed

  bool operator==(const Data&) const = default;
};
template <class F>
void fields(F& f, Data& x) {
  f("fetched", x.fetched);
  f("titles", x.titles);
  f("episodes", x.episodes);
  f("asked", x.asked);
  f("top", x.top);
  f("topFetched", x.topFetched);
}

struct Options {
  // The dataset files' base address (no "/" at the end); "" takes net::baseAddress("IMDB").
  std::string base;
  // Unix seconds now; the system clock when unset.
  std::function<std::int64_t()> now;
  // The time-out of each dataset transfer, whole.
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // What an update may hold while it reads, against a dataset that lists far more than
  // IMDb's (about 15,000 titles have the votes of the top list; the longest series run to
  // a few thousand episodes). Over the first the top list is not made this time; over the
  // second the update fails as a failed read does.
  std::size_t maxCandidates = 200'000;
  std::size_t maxEpisodes = 500'000;
};

class Store {
 public:
  // The store over `path` (imdb.json) with the file's content when it can be read; a
  // missing file, an unreadable one or one that does not decode leaves it empty, so the
  // first update is due at once (a damaged file is copied aside first).
  static std::unique_ptr<Store> Open(std::string path, Options options = {});
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The title's rating; 0 when unknown.
  double Title(const std::string& id) const;
  // The film's rank in the top list, 1 to 250; 0 when not in it.
  int Top(const std::string& id) const;
  // The series' episode ratings by "season-episode", or null. The map stays valid as
  // long as the pointer is held, whatever later updates do.
  std::shared_ptr<const std::map<std::string, double>> Episodes(const std::string& id) const;
  // A copy of the whole content.
  Data content() const;
  // True while there is no rating, episode rating or top-list rank at all.
  bool empty() const;
  // Moves after every update that changed a rating, an episode rating or the top list
  // (the new content is visible first).
  std::uint64_t Generation() const { return gen_.load(); }

  // Reads the datasets and rewrites imdb.json when due: the ratings are older than
  // renewEvery, an id is new, or the top list is older than chartEvery (and no back-off
  // holds). One update at a time; a second waits for the first, then checks for itself.
  void Update(const std::vector<std::string>& films, const std::vector<std::string>& series);

  // The library answer's ratings: for every record (encoded metadata, by title key) with
  // an IMDb id, "rating" becomes the IMDb rating with "ratedBy" "imdb" when there is one,
  // "top" the rank when ranked, and, when IMDb rates any episode of the series, each
  // episode's "rating" the IMDb one (left out when IMDb has none). Members keep their
  // order; records without an IMDb id, or with nothing to change, stay as they are.
  void rate(std::map<std::string, std::string>& records) const;

  // Ends the transfer of an update under way and refuses later ones (the server is
  // going away).
  void Stop();

 private:
  friend struct StoreTestAccess;  // tests reach the file's writer
  Store(std::string path, Options options);
  std::int64_t now() const;
  void save(const Data& d);
  // The last step of an update: its content in place of `current`, the file saved.
  void publish(const Data& current, Data next) REQUIRES(busy_) EXCLUDES(mu_);

  const std::string path_;
  Options options_;
  std::string base_;

  mutable SharedMutex mu_;
  // Replaced whole by an update, never changed in place.
  std::shared_ptr<const Data> data_ GUARDED_BY(mu_);
  std::atomic<std::uint64_t> gen_{0};

  // Held for the whole of an update; also guards the back-off below.
  Mutex busy_ ACQUIRED_BEFORE(mu_);
  int failures_ GUARDED_BY(busy_) = 0;
  std::int64_t retryAt_ GUARDED_BY(busy_) = 0;
  int chartFailures_ GUARDED_BY(busy_) = 0;
  std::int64_t chartRetryAt_ GUARDED_BY(busy_) = 0;

  std::atomic<bool> stop_{false};
};

}  // namespace vimbrel::imdb
