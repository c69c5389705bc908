/*
 * Finds and removes what private items leave behind, working from item IDs for cache entries and
 * notes, and from title keys for what is kept per title. The keys come from library entries, so
 * itemsUnder must run while the main library still lists the items; it leaves them in noted_, and
 * the next forget uses them up and hands them to forgetPrivate. scanPrivate and forgetPrivate both
 * go through sweepPrivate, which matches cache entries by the owner in their file names.
 */
#include "server/private/private_traces.h"

#include <filesystem>
#include <system_error>

#include "meta/key.h"
#include "proc/sandbox.h"
#include "server/pictures/cache_dirs.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

// For "ab12_3.jpg" the cut falls at 4 and the owner is "ab12". With neither mark the search gives
// npos, and substr then keeps the whole name.
std::string ownerOfEntry(std::string_view name) { return std::string(name.substr(0, name.find_first_of("_."))); }

PrivateTraces::PrivateTraces(Needs needs) : n_(std::move(needs)) {}

void PrivateTraces::writeStatus(json::Writer& w) const { n_.phones.writeStatus(w); }

std::vector<std::string> PrivateTraces::itemsUnder(const std::vector<std::string>& privateDirs) {
  std::vector<std::string> ids;
  std::map<std::string, std::string> keys;
  for (const media::Item& item : n_.main.Under(privateDirs)) {
    ids.push_back(item->ID);
    keys.emplace(item->ID, meta::Key(*item));
  }
  MutexLock lock(mu_);
  // Replaces the notes of an earlier call, so only the latest call's keys wait for forget.
  noted_ = std::move(keys);
  return ids;
}

void PrivateTraces::forget(const std::vector<std::string>& items) {
  std::map<std::string, std::string> more;
  {
    MutexLock lock(mu_);
    for (const std::string& id : items) {
      if (auto it = noted_.find(id); it != noted_.end()) more.insert(*it);
    }
    // The notes serve one forget: keys of IDs outside `items` are dropped here too.
    noted_.clear();
  }
  // An item the main library still holds is found there.
  for (const std::string& id : items) {
    if (more.contains(id)) continue;
    if (media::Item item = n_.main.Get(id)) more.emplace(id, meta::Key(*item));
  }
  forgetPrivate(more);
}

std::string PrivateTraces::under(std::string_view a, std::string_view b) const {
  fs::path p = fs::path(n_.dataDir) / a;
  if (!b.empty()) p /= b;
  return p.string();
}

template <class Drop>
void PrivateTraces::removeEntries(const std::string& dir, const Drop& drop) {
  // The listing first, then the removals: the folder does not change under its reader.
  std::vector<fs::path> going;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A failed step sets ec and ends the listing; what was gathered before it is still removed.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (drop(ownerOfEntry(it->path().filename().string()))) going.push_back(it->path());
  }
  for (const fs::path& entry : going) {
    std::error_code ignored;
    fs::remove_all(entry, ignored);
  }
}

void PrivateTraces::purgePrivateCache() {
  // With an empty data folder under() would give a relative path, and the removal would act in the
  // working directory.
  if (n_.dataDir.empty()) return;
  const std::string cache = under(kPrivateCache);
  proc::forgetWritable(cache);
  std::error_code ignored;
  fs::remove_all(cache, ignored);
}

void PrivateTraces::scanPrivate() {
  n_.priv.Scan();
  std::set<std::string> ids;
  for (const media::Item& item : n_.priv.All()) ids.insert(item->ID);
  if (!n_.dataDir.empty()) {
    for (const char* name : kPrivateCaches) {
      // The test is the reverse of sweepPrivate's: here unknown owners go. With no private items
      // every entry goes, while sweepPrivate then does nothing.
      removeEntries(under(kPrivateCache, name), [&](const std::string& owner) { return !ids.contains(owner); });
    }
  }
  sweepPrivate(ids);
}

void PrivateTraces::sweepPrivate(const std::set<std::string>& ids) const {
  if (n_.dataDir.empty() || ids.empty()) return;
  for (const char* name : kSharedCaches) {
    removeEntries(under(name), [&](const std::string& owner) { return ids.contains(owner); });
  }
}

void PrivateTraces::forgetPrivate(const std::map<std::string, std::string>& more) {
  std::map<std::string, std::string> keyOf = more;
  // emplace keeps a key already given in `more`.
  for (const media::Item& item : n_.priv.All()) keyOf.emplace(item->ID, meta::Key(*item));
  if (keyOf.empty()) return;

  std::set<std::string> ids;
  for (const auto& [id, key] : keyOf) ids.insert(id);
  sweepPrivate(ids);
  for (ItemNotes* notes : n_.notes) notes->forgetItems(ids);

  // A title the main library has too keeps what its viewers kept of it.
  std::set<std::string> mainKeys;
  for (const media::Item& item : n_.main.All()) mainKeys.insert(meta::Key(*item));
  std::set<std::string> gone;
  for (const auto& [id, key] : keyOf) {
    // If p1 has key k1, p2 has k2 and the main library also has k2, only k1 is gone, though both
    // IDs are forgotten.
    if (!mainKeys.contains(key)) gone.insert(key);
  }
  n_.viewing.forgetViewing(ids, gone);
  if (!gone.empty()) n_.viewing.forgetTitles(gone);
}

}  // namespace vimbrel::server
