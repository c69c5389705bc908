// The private library's side of the private folders: the linked phone's list of private
// videos (GET /api/private), the rescans of the private library, and the removal of every
// trace its items could leave where other viewers look: the shared caches of the data
// folder (thumbs, frames, subs, dlsubs, fp), the viewers' user data, the watched history
// and the metadata store. Its own pictures and subtitles live under "private-cache",
// which goes whole when the phones are forgotten or the private folders change.
//
// Owns: nothing on disk of its own but the clean-up of "private-cache".
//
// Thread-safety: every method may run on any thread at once. `mu_` guards only the title
// keys noted between itemsUnder and forget; it is a leaf. forgetPrivate takes no lock of
// its own: it calls the viewers (their lock, and the watched history's under it) and then
// the metadata store (its lock), one after the other, never the phones' store with them.
// The phones are asked with no lock held; the rescan runs with none held.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "media/library.h"
#include "server/seams/item_notes.h"
#include "server/seams/private_folders.h"
#include "server/seams/private_phones.h"
#include "server/seams/private_positions.h"
#include "server/seams/settings.h"
#include "server/seams/viewing_traces.h"

namespace vimbrel::server {

// The cache folders of the data folder that may hold files of any item, and those under
// "private-cache" that hold the private items' own.
inline constexpr const char* kSharedCaches[] = {"thumbs", "frames", "subs", "dlsubs", "fp"};
inline constexpr const char* kPrivateCaches[] = {"thumbs", "frames", "subs"};

// The item a cache entry belongs to: its name up to the first "_" or ".", the whole name
// when it has neither.
std::string ownerOfEntry(std::string_view name);

class PrivateTraces final : public PrivateFolders {
 public:
  // What the private library's side reaches; each must outlive it.
  struct Needs {
    std::string dataDir;  // "": no cache folders to clean
    media::Library& priv;
    const media::Library& main;
    PrivatePhones& phones;
    const PrivatePositions& positions;
    const ConfigSource& config;  // the private folders
    ViewingTraces& viewing;
    // The stores of notes per item ID (intros.json, subsync.json), which may hold items
    // from their time in the main library.
    std::vector<ItemNotes*> notes;
  };
  explicit PrivateTraces(Needs needs);

  // ---- PrivateFolders ----
  // The phones' block of the settings answer.
  void writeStatus(json::Writer& w) const override;
  // The IDs of the main library's items under the folders; their title keys are noted
  // for the forget that follows, when the main library no longer has them.
  std::vector<std::string> itemsUnder(const std::vector<std::string>& privateDirs) override;
  void purgeCache() override { purgePrivateCache(); }
  void forget(const std::vector<std::string>& items) override;
  void forgetAll() override { forgetPrivate({}); }

  // Removes "private-cache" with everything in it, and the sandbox's write access to it.
  void purgePrivateCache();
  // Scans the private library, then removes the entries of private-cache's folders that
  // belong to no private item, then sweepPrivate of the private items.
  void scanPrivate();
  // Removes the entries of the shared caches that belong to one of the IDs. A folder
  // that cannot be read counts as empty; an entry that cannot be removed is left for the
  // next sweep.
  void sweepPrivate(const std::set<std::string>& ids) const;
  // Removes every trace of the private items and of `more` (item ID -> title key) from
  // the shared caches, the item notes, the viewers' data, the watched history and the
  // metadata store.
  // Title keys that an item of the main library has keep their entries.
  void forgetPrivate(const std::map<std::string, std::string>& more);

  // GET /api/private and DELETE /api/private/phones (private_traces_handlers.cpp).
  void handlePrivate(http::Request& r, http::ResponseWriter& w);
  void handlePrivateForget(http::Request& r, http::ResponseWriter& w);

 private:
  // Removes the entries of `dir` whose owner `drop` says goes.
  template <class Drop>
  static void removeEntries(const std::string& dir, const Drop& drop);
  std::string under(std::string_view a, std::string_view b = {}) const;

  Needs n_;
  mutable Mutex mu_;
  std::map<std::string, std::string> noted_ GUARDED_BY(mu_);  // item ID -> title key
};

}  // namespace vimbrel::server
