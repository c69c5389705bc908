// The watched history: loading watched.json, recording under the history's lock, and the
// flush, 20 s after the first change the file lacks and at every quit.
//
// No watched event may be lost: a flush takes watchedWrite before it encodes, so two
// flushes write their snapshots in the order they took them, and a flush asked for while
// another is writing (a quit during the timed flush) waits for that one and then writes
// whatever it did not hold. A write that fails leaves the changes marked unsaved, so the
// flush at quit writes them even when no later change scheduled another one.
#include "server/history/history.h"

#include <sys/stat.h>

#include <boost/json/value.hpp>

#include "base/format.h"
#include "log/log.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

std::string watchedPath(const std::string& dir) { return dir + "/watched.json"; }

}  // namespace

WatchHistory::WatchHistory(Needs needs) : needs_(std::move(needs)) {}

void WatchHistory::load() {
  MutexLock lock(mu_);
  data_ = {};
  pending_ = unsaved_ = keepFile_ = false;
  if (needs_.dataDir.empty()) return;
  const std::string path = watchedPath(needs_.dataDir);

  // A file that cannot be read, or is too large to read, is moved aside whole rather
  // than overwritten by the next flush.
  auto moveAside = [&](const std::string& why) REQUIRES(mu_) {
    if (!statefile::moveAside(path, why)) keepFile_ = true;
  };
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kMaxWatchedBytes) {
    moveAside(strf("is too large to read (%d bytes)", static_cast<std::int64_t>(st.st_size)));
    return;
  }
  auto bytes = statefile::readIfPresent(path);
  if (!bytes) {
    moveAside(strf("cannot be read: %v", bytes.error()));
    return;
  }
  if (!*bytes) return;
  // Bytes that could not be copied aside are never written over by a flush.
  if (!statefile::keepUnreadable(path, **bytes)) keepFile_ = true;
  auto decoded = decodeWatched(**bytes);
  if (!decoded) {
    // JSON of another shape is as lost at the next flush as bytes that are not JSON, but
    // keepUnreadable copies only the latter.
    if (json::parse(**bytes) && !statefile::keepCopy(path, **bytes)) keepFile_ = true;
    return;
  }
  data_ = std::move(*decoded);
  pruneWatched(data_, needs_.clock.unixSeconds());
}

void WatchHistory::noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                               double seconds) {
  bool schedule = false;
  {
    MutexLock lock(mu_);
    if (recordWatched(data_, profileKey, titleKey, time, seconds)) schedule = markUnsaved();
  }
  if (schedule) scheduleFlush();
}

bool WatchHistory::forgetTitles(const std::set<std::string>& keys) {
  bool schedule = false;
  {
    MutexLock lock(mu_);
    if (!forgetWatchedTitles(data_, keys)) return false;
    schedule = markUnsaved();
  }
  if (schedule) scheduleFlush();
  return true;
}

void WatchHistory::moveTitleKeys(const std::map<std::string, std::string>& moves) {
  bool schedule = false;
  {
    MutexLock lock(mu_);
    if (!moveWatchedTitles(data_, moves)) return;
    schedule = markUnsaved();
  }
  if (schedule) scheduleFlush();
  flush();
}

void WatchHistory::moveProfile(const std::string& from, const std::string& to) {
  bool schedule = false;
  {
    MutexLock lock(mu_);
    if (moveWatchedDays(data_, from, to)) schedule = markUnsaved();
  }
  if (schedule) scheduleFlush();
}

WatchedData WatchHistory::watched() const {
  MutexLock lock(mu_);
  return data_;
}

bool WatchHistory::markUnsaved() {
  unsaved_ = true;
  if (pending_) return false;
  pending_ = true;
  return true;
}

void WatchHistory::scheduleFlush() {
  // A server on its way out cuts the wait short; its destructor flushes anyway.
  if (needs_.later.runAfter(needs_.flushAfter, [this] { flushNow(true); })) return;
  // No task: the next change tries again, and a quit writes the history still.
  MutexLock lock(mu_);
  pending_ = false;
}

void WatchHistory::flush() { flushNow(false); }

void WatchHistory::flushNow(bool timed) {
  MutexLock write(write_);
  std::string text;
  bool keepFile = false;
  {
    MutexLock lock(mu_);
    if (timed) pending_ = false;
    if (!unsaved_) return;
    auto encoded = json::encode(data_);
    if (!encoded) {
      // Nothing the history can hold fails to encode; should it, the changes stay unsaved.
      log::logf("save watched: %v", encoded.error());
      return;
    }
    unsaved_ = false;
    text = std::move(*encoded);
    keepFile = keepFile_;
  }
  if (needs_.dataDir.empty()) return;
  Result<void> written = keepFile ? fail("watched.json could not be read at start, so it is not replaced")
                                  : safefile::WriteFile(watchedPath(needs_.dataDir), text, 0600);
  if (!written) {
    log::logf("save watched: %v", written.error());
    MutexLock lock(mu_);
    unsaved_ = true;
  }
}

}  // namespace vimbrel::server
