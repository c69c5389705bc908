#include "server/recaps/recaps.h"

#include <filesystem>

#include "base/format.h"
#include "log/log.h"
#include "media/unicode.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

Recaps::Recaps(Needs needs)
    : dataDir_(std::move(needs.dataDir)),
      config_(needs.config),
      library_(needs.library),
      access_(needs.access),
      lookups_(needs.lookups),
      clock_(needs.clock),
      searchTime_(needs.searchTime) {}

std::optional<std::string> Recaps::showKnown(const http::Request& r, std::string_view show) const {
  const std::string folded = media::uni::fold(show);
  std::optional<std::string> found;
  for (const media::Item& item : library_.List()) {
    if (item->Show.empty() || media::uni::fold(item->Show) != folded || !access_.mayWatch(r, *item)) continue;
    // The client's own spelling wins where the library has it; else the first in the
    // library's order, so the same request always finds the same spelling.
    if (item->Show == show) return item->Show;
    if (!found) found = item->Show;
  }
  return found;
}

namespace {

std::string recapsPath(const std::string& dataDir) { return (std::filesystem::path(dataDir) / "recaps.json").string(); }
std::string timesPath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / "recaps.times.json").string();
}

}  // namespace

void Recaps::save() {
  if (dataDir_.empty()) return;
  MutexLock saving(saving_);
  if (keepFile_) {
    log::logf("save recaps: %v", errorf("%s could not be read, and is kept as it is", recapsPath(dataDir_)));
    return;
  }
  Result<std::pair<std::string, std::string>> files;
  {
    MutexLock lock(mu_);
    files = cache_.encode();
  }
  Result<void> saved = files ? safefile::WriteFile(recapsPath(dataDir_), files->first, 0600)
                             : Result<void>(std::unexpected(files.error()));
  if (saved) saved = safefile::WriteFile(timesPath(dataDir_), files->second, 0600);
  if (!saved) log::logf("save recaps: %v", saved.error());
}

void Recaps::load() {
  if (dataDir_.empty()) return;
  // recaps.json as the other state files are read: one that cannot be read at all is
  // moved aside whole, bytes that do not decode are copied aside, and a file that could
  // not be kept aside either is never written over in this run.
  const std::string path = recapsPath(dataDir_);
  bool keep = false;
  RecapLists lists;
  if (auto bytes = statefile::readIfPresent(path); !bytes) {
    keep = !statefile::moveAside(path, strf("cannot be read: %v", bytes.error()));
  } else if (*bytes) {
    keep = !statefile::decodeKept(path, **bytes, lists);
  }
  // The fetch times only say how old an entry is; bad ones count as now.
  std::optional<std::string> times;
  if (auto bytes = statefile::readIfPresent(timesPath(dataDir_)); bytes) {
    times = std::move(*bytes);
  } else {
    log::logf("%v", bytes.error());
  }
  MutexLock saving(saving_);
  keepFile_ = keep;
  MutexLock lock(mu_);
  cache_.take(std::move(lists), times, clock_.unixSeconds());
}

void Recaps::empty() {
  MutexLock lock(mu_);
  cache_.entries.clear();
  ++cache_.generation;
}

void Recaps::forgetFiles() {
  if (dataDir_.empty()) return;
  MutexLock saving(saving_);
  std::error_code ignored;  // absent is the usual case
  if (!keepFile_) std::filesystem::remove(recapsPath(dataDir_), ignored);
  std::filesystem::remove(timesPath(dataDir_), ignored);
}

}  // namespace vimbrel::server
