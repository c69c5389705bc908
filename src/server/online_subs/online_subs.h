// Online subtitles: the subtitle files found online for an item (POST
// /api/media/{id}/subtitles), one per item and language in the data folder's "dlsubs", a
// miss marker per item and language that stops new searches for 72 hours, and the step
// count of "another" (the next version of the same language) per item and language,
// kept for the process only. It is also every feature's subtitle list of an item: the
// item's own tracks followed by its downloaded files (DownloadedSubtitles).
//
// Owns: "dlsubs" (names "<id>.<lang>.<ext>" and "<id>.<lang>.none", mode 0600, written
// through the atomic state-file writer), the providers, the step counts and the
// questions each client asked in the last minute.
//
// Thread-safety: every member may be called from any thread. fetch_ lets one online
// fetch run at a time in the process (first or "another", any item, any client); tries_
// and asks_ are leaves, held for one read or write; nothing is asked outside while they
// are held. The lookup switch, the viewers, the item records and the title ids are asked
// with none of these held but fetch_ (they take only their own locks).
//
// Lock order: fetch_, then triesMu_. asksMu_ is taken alone.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "server/online_subs/sub_providers.h"
#include "server/seams/clock.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/item_records.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/own_items.h"
#include "server/seams/subtitle_timing.h"
#include "server/seams/tasks.h"
#include "server/seams/title_ids.h"
#include "server/seams/viewers.h"
#include "server/tv_allow.h"

namespace vimbrel::server {

// How long one search may take, all its exchanges together.
inline constexpr std::chrono::seconds kSubSearchTime{25};
// How long a miss keeps the services from being asked again.
inline constexpr std::int64_t kSubMissSeconds = 72 * 3600;
// Searches one client may start in a minute.
inline constexpr std::size_t kSubSearchesPerMinute = 20;

class OnlineSubs final : public DownloadedSubtitles {
 public:
  struct Needs {
    // The data folder; "" for a server without one (nothing is downloaded or listed).
    std::string dataDir;
    // The providers in the order they are asked.
    std::vector<std::unique_ptr<SubProvider>> providers;
    const LookupSwitch& lookups;  // titles whose lookups are switched off are never asked
    const OwnItems& own;          // private items are never asked either
    const TitleIds& ids;          // the title's IMDb id
    ViewerLookup& viewers;        // the caller's profile
    const ItemRecords& records;   // the answer's item record
    Tasks& tasks;                 // the timing check after a download runs on its own
    SubtitleTiming& timing;
    const Clock& clock;           // the age of a miss marker, the questions per minute
    std::chrono::milliseconds searchTime = kSubSearchTime;
  };
  explicit OnlineSubs(Needs needs);

  // POST /api/media/{id}/subtitles: {"lang", "another"} -> {"found", "item"}.
  void handleFetchSubs(http::Request& r, http::ResponseWriter& w, const media::Info& item);

  // Finds a file for the item and language unless one is kept or a recent miss is;
  // true when one is there afterwards (never without a data folder: nothing is asked).
  bool fetchSubs(std::stop_token stop, const media::Info& item, const std::string& lang) EXCLUDES(fetch_, triesMu_);
  // Replaces the item's file of the language by the next version; true when one came.
  bool fetchAnotherSubs(std::stop_token stop, const media::Info& item, const std::string& lang)
      EXCLUDES(fetch_, triesMu_);

  // DownloadedSubtitles.
  std::map<std::string, std::vector<std::string>> files() const override;
  std::vector<media::Stream> subsWith(const media::Info& item, const std::vector<std::string>& paths) const override;
  std::vector<media::Stream> subsOf(const media::Info& item) const override;
  std::uint64_t generation() const override { return generation_.load(); }

  // The "dlsubs" folder ("" without a data folder).
  const std::string& folder() const { return folder_; }

 private:
  // The files of "dlsubs" whose names begin with `prefix`, in name order.
  std::vector<std::string> filesWith(const std::string& prefix) const;
  // Whether a provider is asked for the language at all.
  bool anySupports(const std::string& lang) const;
  Result<FoundSub> search(std::stop_token stop, const media::Info& item, const std::string& lang,
                          const std::string& imdb, int skip) const;
  // Writes the found file as "<id>.<lang><ext>"; its path.
  Result<std::string> keep(const media::Info& item, const std::string& lang, const FoundSub& found);
  // Whether the client may start one more search now (counting it when it may).
  bool mayAsk(const std::string& client) EXCLUDES(asksMu_);

  Needs n_;
  std::vector<const SubProvider*> order_;
  std::string folder_;
  std::atomic<std::uint64_t> generation_{0};

  Mutex fetch_ ACQUIRED_BEFORE(triesMu_);
  Mutex triesMu_;
  std::map<std::string, int> tries_ GUARDED_BY(triesMu_);
  Mutex asksMu_;
  CallTimes asks_ GUARDED_BY(asksMu_);
};

}  // namespace vimbrel::server
