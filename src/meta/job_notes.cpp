// The jobs' memory between runs and their progress (jobs.h).
#include <utility>

#include "meta/jobs.h"

namespace vimbrel::meta {

std::optional<std::int64_t> JobNotes::failedAt(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = failed_.find(key);
  if (it == failed_.end()) return std::nullopt;
  return it->second;
}

// Returns a copy made under the lock, so the caller can walk it with no lock held.
std::map<std::string, std::int64_t> JobNotes::failures() const {
  std::lock_guard lock(mu_);
  return failed_;
}

void JobNotes::noteFailure(const std::string& key, std::int64_t at) {
  std::lock_guard lock(mu_);
  failed_[key] = at;
}

std::set<std::string> JobNotes::homeKeys() const {
  std::lock_guard lock(mu_);
  return home_;
}

// Replaces the whole set, so keys absent from the new one are forgotten.
void JobNotes::setHomeKeys(std::set<std::string> keys) {
  std::lock_guard lock(mu_);
  home_ = std::move(keys);
}

std::map<std::string, std::uint64_t> JobNotes::hebrewFailures() const {
  std::lock_guard lock(mu_);
  return hebrewFailed_;
}

// The counter is raised first, so numbers start at 1 and 0 stays free for "did not fail". A
// repeated failure moves a key to the back: A gets 1, B 2, A again 3, and B is then asked before
// A.
void JobNotes::noteHebrewFailure(const std::string& key) {
  std::lock_guard lock(mu_);
  hebrewFailed_[key] = ++hebrewFailures_;
}

// The counter is not lowered, so later failures still get higher numbers.
void JobNotes::clearHebrewFailure(const std::string& key) {
  std::lock_guard lock(mu_);
  hebrewFailed_.erase(key);
}

Jobs::Jobs(RecordStore& records, Lookups& lookups, const FilmDatabase& films, const LookupRules& rules,
           const Clock& clock, Pause& pause)
    : records_(records), lookups_(lookups), films_(films), rules_(rules), clock_(clock), pause_(pause) {}

// Each value is loaded separately, so done and total may come from slightly different moments.
Progress Jobs::progress() const {
  Progress p;
  p.syncing = syncing_.load();
  p.done = done_.load();
  p.total = total_.load();
  p.retrying = retrying_.load();
  p.toppingUp = toppingUp_.load();
  p.localizing = localizing_.load();
  return p;
}

}  // namespace vimbrel::meta
