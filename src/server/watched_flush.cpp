// The server's watched history: loading watched.json, recording under the server mutex,
// and the flush, 20 s after the first change the file lacks and at every quit.
//
// No watched event may be lost: a flush takes watchedWrite before it encodes, so two
// flushes write their snapshots in the order they took them, and a flush asked for while
// another is writing (a quit during the timed flush) waits for that one and then writes
// whatever it did not hold. A write that fails leaves the changes marked unsaved, so the
// flush at quit writes them even when no later change scheduled another one.
#include <sys/stat.h>

#include <boost/json/value.hpp>

#include "base/format.h"
#include "log/log.h"
#include "safefile/safefile.h"
#include "server/history_state.h"
#include "server/watching.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

std::string watchedPath(const std::string& dir) { return dir + "/watched.json"; }

}  // namespace

void Server::startWatched() { history_ = std::make_shared<History>(); }

void Server::loadWatched() {
  std::lock_guard lock(mu_);
  History& h = *history_;
  h.data = {};
  h.pending = h.unsaved = h.keepFile = false;
  if (dataDir_.empty()) return;
  const std::string path = watchedPath(dataDir_);

  // A file that cannot be read, or is too large to read, is moved aside whole rather
  // than overwritten by the next flush.
  auto moveAside = [&](const std::string& why) {
    if (!statefile::moveAside(path, why)) h.keepFile = true;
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
  if (!statefile::keepUnreadable(path, **bytes)) h.keepFile = true;
  auto decoded = decodeWatched(**bytes);
  if (!decoded) {
    // JSON of another shape is as lost at the next flush as bytes that are not JSON, but
    // keepUnreadable copies only the latter.
    if (json::parse(**bytes) && !statefile::keepCopy(path, **bytes)) h.keepFile = true;
    return;
  }
  h.data = std::move(*decoded);
  pruneWatched(h.data, parts_.clock->unixSeconds());
}

void Server::noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                         double seconds) {
  std::lock_guard lock(mu_);
  if (recordWatched(history_->data, profileKey, titleKey, time, seconds)) saveWatchedLater();
}

bool Server::forgetWatchedKeys(const std::set<std::string>& keys) {
  if (!forgetWatchedTitles(history_->data, keys)) return false;
  saveWatchedLater();
  return true;
}

void Server::moveWatched(const std::string& from, const std::string& to) {
  std::lock_guard lock(mu_);
  if (moveWatchedDays(history_->data, from, to)) saveWatchedLater();
}

WatchedData Server::watchedHistory() const {
  std::lock_guard lock(mu_);
  return history_->data;
}

void Server::saveWatchedLater() {
  History& h = *history_;
  h.unsaved = true;
  if (h.pending) return;
  h.pending = true;
  if (parts_.watchedLater) {
    parts_.watchedLater([this] { flushWatchedNow(true); });
    return;
  }
  const std::chrono::milliseconds after = parts_.watchedFlushAfter;
  const bool started = watching_->spawn([this, after](std::stop_token stop) {
    // A server on its way out cuts the wait short; its destructor flushes anyway.
    watching_->pause(after, stop);
    flushWatchedNow(true);
  });
  // No task: the next change tries again, and a quit writes the history still.
  if (!started) h.pending = false;
}

void Server::flushWatched() { flushWatchedNow(false); }

void Server::flushWatchedNow(bool timed) {
  History& h = *history_;
  std::lock_guard write(h.write);
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (timed) h.pending = false;
    if (!h.unsaved) return;
    auto encoded = json::encode(h.data);
    if (!encoded) {
      // Nothing the history can hold fails to encode; should it, the changes stay unsaved.
      log::logf("save watched: %v", encoded.error());
      return;
    }
    h.unsaved = false;
    text = std::move(*encoded);
  }
  if (dataDir_.empty()) return;
  Result<void> written = h.keepFile ? fail("watched.json could not be read at start, so it is not replaced")
                                    : safefile::WriteFile(watchedPath(dataDir_), text, 0600);
  if (!written) {
    log::logf("save watched: %v", written.error());
    std::lock_guard lock(mu_);
    h.unsaved = true;
  }
}

}  // namespace vimbrel::server
