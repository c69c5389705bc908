// Recap videos: short videos that retell a series up to a season, found on the video
// site's data API for GET /api/recap, ranked by the words of their titles and kept in a
// cache (recaps.json, with the fetch times beside it in recaps.times.json). The site is
// asked for the show as the client spells it; the cache files each answer under the
// library's spelling, so that every spelling of a show shares one entry.
//
// Owns: the recap cache (its entries, the search counts per client and the generation
// that a new video-site key moves) and its two files in the data folder.
//
// Thread-safety: every member may be called from any thread. The cache is under mu_;
// nothing is asked of the video site, and nothing written to a client, while it is held.
// The files are written one at a time under saving_, held from the encoding of the
// entries to the end of the write (and by the removal of the files), so that the files
// always end with the latest state.
//
// Lock order: saving_, then mu_. mu_ is a leaf: no call goes out while it is held. The
// settings' lock comes before both: the settings change empties the cache holding it, and the configuration, the lookup switch and the
// item access are asked before mu_ is taken, never under it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "media/library.h"
#include "server/recaps/recap_cache.h"
#include "server/recaps/recap_search.h"
#include "server/seams/clock.h"
#include "server/seams/item_access.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/settings.h"

namespace vimbrel::server {

class Recaps {
 public:
  // What the recap videos read of other parts.
  struct Needs {
    // The data folder; "" for a cache kept in memory only.
    std::string dataDir;
    const ConfigSource& config;  // the video-site key
    // The main library and who may watch its items: which shows a request knows.
    const media::Library& library;
    const ItemAccess& access;
    LookupSwitch& lookups;  // a show whose lookups are switched off is not searched
    const Clock& clock;
    // How long one video-site search may take.
    std::chrono::milliseconds searchTime = recapSearchDeadline;
  };
  explicit Recaps(Needs needs);

  // GET /api/recap: the recap videos of a show's season (show, season).
  void handleRecap(http::Request& r, http::ResponseWriter& w);
  // The main library's spelling of the show, when some item of it (letter case aside)
  // is one the request may watch; the request's own spelling when the library has it.
  std::optional<std::string> showKnown(const http::Request& r, std::string_view show) const;

  // Reads recaps.json and recaps.times.json (once, at start). A recaps.json that cannot
  // be read is moved aside, one whose bytes do not decode is copied aside (".unreadable"),
  // and one that could not be kept aside is never written over in this run.
  void load();
  // Empties the cache held in memory: a new video-site key may find other videos. The
  // settings change calls it holding the settings' lock; it takes only mu_.
  void empty() EXCLUDES(mu_);
  // Removes both files (after a new video-site key is stored).
  void forgetFiles() EXCLUDES(saving_);

 private:
  // Writes both files from the cache as it is now.
  void save() EXCLUDES(saving_, mu_);

  const std::string dataDir_;
  const ConfigSource& config_;
  const media::Library& library_;
  const ItemAccess& access_;
  LookupSwitch& lookups_;
  const Clock& clock_;
  const std::chrono::milliseconds searchTime_;

  mutable Mutex mu_;
  RecapCache cache_ GUARDED_BY(mu_);
  Mutex saving_ ACQUIRED_BEFORE(mu_);
  // recaps.json could not be read, nor kept aside: it is never written over.
  bool keepFile_ GUARDED_BY(saving_) = false;
};

}  // namespace vimbrel::server
