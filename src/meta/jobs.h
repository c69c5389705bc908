// The background jobs of the metadata component: the sync after every library scan, the
// retry of titles not found, the certification top-up and the Hebrew titles. Each runs
// one at a time (a second call while one runs returns at once), asks the databases with
// no lock held, stores each result under the records store's lock and writes meta.json.
// What they do now is progress(); what they remember between runs is notes().
//
// Thread-safety: every member is safe from any thread; the jobs may run at once, each on
// a thread of its caller. The lookup switch is asked with no lock held (it takes the
// server's locks). JobNotes' lock is a leaf, never held with the records store's.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/info.h"
#include "meta/film_database.h"
#include "meta/lookup_rules.h"
#include "meta/lookups.h"
#include "meta/record_store.h"
#include "meta/timing.h"

namespace vimbrel::meta {

// A title whose lookup failed is asked again after retryFailed; one not found after
// retryMissing; a series is renewed after renewShows; a run gives at most
// maxReasksPerSync missing titles a deep search; a title without a Hebrew name is asked
// again after retryHebrew.
inline constexpr std::int64_t retryFailed = 6 * 3600;
inline constexpr std::int64_t retryMissing = 7 * 24 * 3600;
inline constexpr std::int64_t renewShows = 3 * 24 * 3600;
inline constexpr int maxReasksPerSync = 10;
inline constexpr std::int64_t retryHebrew = 30 * 24 * 3600;

// What the jobs are doing now. `done` and `total` count the titles of the sync running.
struct Progress {
  bool syncing = false;
  int done = 0;
  int total = 0;
  bool retrying = false;
  bool toppingUp = false;
  bool localizing = false;
  // A sync runs and has titles to fetch.
  bool working() const { return syncing && total > 0; }
};

// What the jobs remember between runs, in memory only: when a title's lookup last
// failed (the sync and the retry wait retryFailed after it), the title keys whose items
// are all home videos (as the last sync found them; the top-up passes them over), and
// the titles whose Hebrew request failed last, with the order of the failures (a run
// asks them after every other title).
class JobNotes {
 public:
  std::optional<std::int64_t> failedAt(const std::string& key) const;
  std::map<std::string, std::int64_t> failures() const;
  void noteFailure(const std::string& key, std::int64_t at);

  std::set<std::string> homeKeys() const;
  void setHomeKeys(std::set<std::string> keys);

  std::map<std::string, std::uint64_t> hebrewFailures() const;
  void noteHebrewFailure(const std::string& key);
  void clearHebrewFailure(const std::string& key);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t> failed_;         // under mu_
  std::set<std::string> home_;                         // under mu_
  std::map<std::string, std::uint64_t> hebrewFailed_;  // under mu_
  std::uint64_t hebrewFailures_ = 0;                   // under mu_
};

class Jobs {
 public:
  Jobs(RecordStore& records, Lookups& lookups, const FilmDatabase& films, const LookupRules& rules, const Clock& clock,
       Pause& pause);
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // After a library scan: fetches or renews the records that need it, one title at a
  // time, writing meta.json after each. One runs at a time: a sync asked for while one
  // runs returns false at once, and the running one then answers true, so that its
  // caller runs it again with the library as it is by then (a scan that ended meanwhile
  // may have found titles the running sync never saw).
  bool sync(const std::vector<media::Info>& items, const std::string& tmdbKey);
  // Gives titles marked missing one deep search each, at most n a run; answers how many
  // were handled. Nothing while a sync runs.
  int retryMisses(const std::vector<media::Info>& items, const std::string& tmdbKey, int n);
  // Fills in missing certifications, at most n titles a run; answers how many were
  // handled. Nothing without a key or while a sync runs.
  int topUpCerts(const std::string& tmdbKey, int n);
  // Fills in the Hebrew title and overview of the records that need them. Nothing
  // without a key.
  void localize(const std::string& tmdbKey);

  Progress progress() const;
  JobNotes& notes() { return notes_; }
  const JobNotes& notes() const { return notes_; }

 private:
  RecordStore& records_;
  Lookups& lookups_;
  const FilmDatabase& films_;
  const LookupRules& rules_;
  const Clock& clock_;
  Pause& pause_;
  JobNotes notes_;
  void syncOnce(const std::vector<media::Info>& items, const std::string& tmdbKey);

  std::atomic<bool> syncing_{false};
  // A sync was asked for while one ran.
  std::atomic<bool> syncAgain_{false};
  std::atomic<int> done_{0};
  std::atomic<int> total_{0};
  std::atomic<bool> retrying_{false};
  std::atomic<bool> toppingUp_{false};
  std::atomic<bool> localizing_{false};
};

}  // namespace vimbrel::meta
