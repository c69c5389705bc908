// The composition root's side of the refresh: the parts its steps belong to, each chosen
// once (a test's stand-in, else the server's own), and the one place where the refresher
// and the manual match's follow-ups are made over them.

#include <memory>

#include "server/ages/refresh_follow_up.h"
#include "server/library/metadata_sync_of_store.h"
#include "server/library/rated_titles_of_library.h"
#include "server/library/ratings_update_of_imdb.h"
#include "server/library/refresher.h"
#include "server/library/scans_of_libraries.h"
#include "server/private/private_traces.h"
#include "server/seams/null_downloaded_subtitles.h"
#include "server/seams/null_metadata_sync.h"
#include "server/server.h"
#include "server/server_owned.h"
#include "server/subsync/subsync.h"
#include "server/subtitles/subtitles.h"
#include "server/wishes/wishes.h"

namespace vimbrel::server {

namespace {

// The metadata store's work, or none in a server without a data folder.
MetadataSync& storeOrNone(MetadataSyncOfStore* store) {
  if (store != nullptr) return *store;
  return nullMetadataSync();
}

}  // namespace

struct ServerOwned::RefreshParts {
  // The wish list, which is made after the refresher and the follow-ups that check its
  // arrivals: found when called.
  class OwnArrivals final : public WishArrivals {
   public:
    explicit OwnArrivals(ServerOwned& s) : s_(s) {}
    void checkArrivals() override { s_.wishes->checkArrivals(); }

   private:
    ServerOwned& s_;
  };

  // The library scans; the private library's rescan is the private traces' (the scan,
  // then the clean-up of the caches), unless a test stands in for the private folders.
  class OwnScans final : public LibraryScans {
   public:
    explicit OwnScans(ServerOwned& s) : s_(s), libraries_(*s.lib, *s.priv) {}
    void scanPrivate() override {
      if (s_.privateTraces && s_.parts.privateFolders == nullptr) return s_.privateTraces->scanPrivate();
      libraries_.scanPrivate();
    }
    void scan() override { libraries_.scan(); }
    bool scanning() const override { return libraries_.scanning(); }

   private:
    ServerOwned& s_;
    ScansOfLibraries libraries_;
  };

  RefreshParts(ServerOwned& s, const RefreshSteps& given)
      : ownScans(s),
        storeSync(s.meta ? std::make_unique<MetadataSyncOfStore>(*s.meta, *s.lib) : nullptr),
        ownTitles(*s.lib, s.meta.get()),
        ownRatings(s.ratings),
        ownArrivals(s),
        scans(given.scans ? *given.scans : ownScans),
        metadata(given.metadata ? *given.metadata : storeOrNone(storeSync.get())),
        arrivals(given.arrivals ? *given.arrivals : ownArrivals),
        ratedTitles(given.ratedTitles ? *given.ratedTitles : ownTitles),
        ratings(given.ratings ? *given.ratings : ownRatings) {}

  OwnScans ownScans;
  // The metadata store's work; none without a data folder, which has no store.
  std::unique_ptr<MetadataSyncOfStore> storeSync;
  RatedTitlesOfLibrary ownTitles;
  RatingsUpdateOfImdb ownRatings;
  OwnArrivals ownArrivals;

  LibraryScans& scans;
  MetadataSync& metadata;
  WishArrivals& arrivals;
  RatedTitles& ratedTitles;
  RatingsUpdate& ratings;
};

// Subtitle delivery, which is made after the timing check: found when a pass reads.
struct ServerOwned::OwnSubtitleText final : SubtitleText {
  explicit OwnSubtitleText(ServerOwned& owner) : o(owner) {}
  Result<std::string> rawText(std::stop_token stop, const media::Info& item, int n) override {
    return o.subtitles->rawText(std::move(stop), item, n);
  }
  ServerOwned& o;
};

// The downloaded subtitles, whose online store is made after the timing check (it hands
// its downloads to the check): found when a pass reads.
struct ServerOwned::OwnDownloadedSubtitles final : DownloadedSubtitles {
  explicit OwnDownloadedSubtitles(ServerOwned& owner) : o(owner) {}
  std::map<std::string, std::vector<std::string>> files() const override { return store().files(); }
  std::vector<media::Stream> subsWith(const media::Info& item, const std::vector<std::string>& paths) const override {
    return store().subsWith(item, paths);
  }
  std::vector<media::Stream> subsOf(const media::Info& item) const override { return store().subsOf(item); }
  std::uint64_t generation() const override { return store().generation(); }
  const DownloadedSubtitles& store() const {
    return o.parts.library.subtitles != nullptr ? *o.parts.library.subtitles : nullDownloadedSubtitles();
  }
  ServerOwned& o;
};

void ServerOwned::makeSubtitleSync() {
  ownSubtitleText = std::make_shared<OwnSubtitleText>(*this);
  ownDownloadedSubtitles = std::make_shared<OwnDownloadedSubtitles>(*this);
  subtitleSync = std::make_unique<SubtitleSync>(SubtitleSync::Needs{
      .dataDir = dataDir,
      .main = *lib,
      .subtitles = *ownDownloadedSubtitles,
      .text = *ownSubtitleText,
      .conversions = conversions,
  });
  if (parts.refresh.subtitleTiming == nullptr) parts.refresh.subtitleTiming = subtitleSync.get();
  if (parts.subtitleShifts == nullptr) parts.subtitleShifts = subtitleSync.get();
}

void ServerOwned::makeRefresher() {
  makeSubtitleSync();
  refreshParts = std::make_shared<RefreshParts>(*this, parts.refresh);
  RefreshParts& rp = *refreshParts;
  refresher = std::make_unique<Refresher>(Refresher::Needs{
      .scans = rp.scans,
      .privateFolders = privateFolders(),
      .metadata = rp.metadata,
      .arrivals = rp.arrivals,
      .ratedTitles = rp.ratedTitles,
      .ratings = rp.ratings,
      .imports = *parts.settings.imports,
      .introDetection = *parts.refresh.introDetection,
      .subtitleTiming = *parts.refresh.subtitleTiming,
      .keys = *parts.keys,
      .steps = parts.refresh,
      .config = *settings,
      .tasks = *watching,
      .watcher = *parts.folderWatcher,
  });
  // A manual match syncs the titles afresh and checks the arrivals as a refresh does.
  followUp = std::make_unique<RefreshFollowUp>(*watching, rp.metadata, rp.arrivals);
}

}  // namespace vimbrel::server
