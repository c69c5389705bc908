// The watched history and the viewing statistics (GET /api/stats).
//
// Owns: the history of every profile (watched.h) as loaded from and written to
// watched.json, its flush state (a timed flush pending, changes the file lacks, a file
// that must never be replaced) and the timed flush, and the statistics' view of the main
// and private libraries. Reads what it needs of others through interfaces: the viewers'
// records of a profile (ViewingRecords) and the request's profile (ViewerLookup), what a
// profile's age limit hides (ProfileHides), the metadata store's title records
// (TitleRecords), the libraries, the clock and a way to run the timed flush later.
//
// Thread-safety: every public call is safe from any thread.
//
// Locks: `mu_` guards the history and its flush state; `write_` lets one flush encode and
// write at a time, so snapshots reach the file in the order they were taken (a flush
// takes `write_`, then `mu_` to encode, and holds `write_` through the atomic write);
// `viewMu_` guards the statistics' view (the libraries' own locks are taken under it).
// Lock order: the viewers' lock before `mu_`: noteWatched and
// moveProfile are called with it held, and the statistics copy the history's days under
// it (ViewingRecords::viewingOf's `alongside`). `write_` before `mu_`. While it holds
// any of its locks the history calls nothing outside itself but the libraries (under
// `viewMu_`); the timer is handed the flush after `mu_` is let go.
#pragma once

#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "server/history/stats.h"
#include "server/history/watched.h"
#include "server/seams/clock.h"
#include "server/seams/later.h"
#include "server/seams/state_flush.h"
#include "server/seams/viewers.h"
#include "server/seams/viewing_records.h"
#include "server/seams/watch_log.h"

namespace vimbrel::media {
class Library;
}

namespace vimbrel::server {

class ProfileHides;
class TitleRecords;

class WatchHistory final : public WatchLog, public ProfileMoves, public StateFlush {
 public:
  // What the history reads of the rest of the server; each lives as long as the history.
  struct Needs {
    std::string dataDir;  // "": a history in memory only
    const Clock& clock;
    ViewerLookup& viewers;
    const ViewingRecords& records;
    const ProfileHides& hides;
    const TitleRecords* titles = nullptr;  // none: no title has a record
    // The main library (the media folders without the private ones) and the private one.
    const media::Library& main;
    const media::Library& priv;
    // Runs the timed flush `flushAfter` after the first change that watched.json lacks.
    Later& later;
    std::chrono::milliseconds flushAfter{std::chrono::seconds(20)};
  };

  explicit WatchHistory(Needs needs);
  WatchHistory(const WatchHistory&) = delete;
  WatchHistory& operator=(const WatchHistory&) = delete;

  // Reads watched.json of the data folder (the server's start does, once).
  void load();

  // Records a counted stretch of watch time (WatchLog).
  void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                   double seconds) override;
  // Moves a profile's days to another key, or drops them ("-") (ProfileMoves).
  void moveProfile(const std::string& from, const std::string& to) override;
  // Removes titles from every day; true when something went.
  bool forgetTitles(const std::set<std::string>& keys);
  // Moves old title keys' seconds to their new keys (moveWatchedTitles) and writes
  // watched.json at once when something moved.
  void moveTitleKeys(const std::map<std::string, std::string>& moves);
  // Writes the history to watched.json when it holds changes the file lacks, after any
  // flush already writing: on return every change made before the call is on disk, or
  // its failure logged ("save watched: %v"). Both quit sequences and the update restart
  // call it, and the server's destructor.
  void flush() override;
  // A copy of the history.
  WatchedData watched() const;

  // A profile's statistics for a range at Unix time `now` (statsFor).
  StatsAnswer statsFor(const std::string& profileKey, std::string_view range, std::int64_t year, std::int64_t now);

  // GET /api/stats (route 28).
  void handleStats(http::Request& r, http::ResponseWriter& w);

 private:
  // The change is unsaved; true when the timed flush is to be scheduled now.
  bool markUnsaved() REQUIRES(mu_);
  // Hands the timed flush to the timer.
  void scheduleFlush() EXCLUDES(mu_);
  void flushNow(bool timed) EXCLUDES(write_, mu_);
  StatsInput statsInputOf(const std::string& profileKey, std::string_view from, std::string_view to,
                          bool allTime) const;
  std::shared_ptr<const StatsLibrary> statsLibrary() EXCLUDES(viewMu_);

  const Needs needs_;

  mutable Mutex mu_;
  WatchedData data_ GUARDED_BY(mu_);
  // A timed flush is scheduled and has not started yet.
  bool pending_ GUARDED_BY(mu_) = false;
  // The history holds changes that watched.json lacks (also after a write that failed,
  // so that the flush at quit still writes them).
  bool unsaved_ GUARDED_BY(mu_) = false;
  // watched.json existed but could be neither read nor moved aside at start: it may hold
  // the whole history, and a later start may read it, so it is never replaced.
  bool keepFile_ GUARDED_BY(mu_) = false;

  // watchedWrite: one flush at a time, each encoding and writing while it holds it, so
  // that snapshots reach the file in the order they were taken and a flush asked for
  // while another writes waits for it.
  Mutex write_ ACQUIRED_BEFORE(mu_);

  // The statistics' view of the libraries and the index states it was made from.
  Mutex viewMu_;
  std::shared_ptr<const StatsLibrary> view_ GUARDED_BY(viewMu_);
  std::uint64_t mainGen_ GUARDED_BY(viewMu_) = 0;
  std::uint64_t privGen_ GUARDED_BY(viewMu_) = 0;
};

}  // namespace vimbrel::server
