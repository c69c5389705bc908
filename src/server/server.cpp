#include "server/server.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/format.h"
#include "log/log.h"
#include "media/names.h"
#include "meta/metadata.h"
#include "proc/proc.h"
#include "proc/sandbox.h"
#include "server/ages/limit_gate.h"
#include "server/ages/stored_device_profiles.h"
#include "server/ages/meta_certifications.h"
#include "server/history/history.h"
#include "server/history/profile_hides.h"
#include "server/history/title_records.h"
#include "server/library/imdb_ratings.h"
#include "server/library/item_access_of_libraries.h"
#include "server/library/library_api.h"
#include "server/library/refresher.h"
#include "server/library/store_meta_records.h"
#include "server/seams/later.h"
#include "server/seams/null_now_playing.h"
#include "server/seams/null_private_positions.h"
#include "server/seams/tasks.h"
#include "server/watching.h"
#include "server/wishes/store_discovery.h"
#include "server/wishes/wishes.h"

#ifndef VIMBREL_VERSION
#define VIMBREL_VERSION "dev"
#endif

namespace vimbrel::server {

const char* const Version = VIMBREL_VERSION;

namespace {
std::mutex addrMu;
std::string addrValue = "127.0.0.1:8686";

// The device store reads Unix seconds through a function of its own.
devices::Clock deviceClock(const Clock& clock) {
  return [&clock] { return clock.unixSeconds(); };
}

// Cache folders of the data folder, made in this order.
const char* const kCacheFolders[] = {"thumbs", "subs", "frames", "art", "fp", "dlsubs"};
}  // namespace

std::string addr() {
  std::lock_guard lock(addrMu);
  return addrValue;
}

void setAddr(std::string addr) {
  std::lock_guard lock(addrMu);
  addrValue = std::move(addr);
}

// What the viewers reach of the other features, which are made after them (the history
// and the wish list ask the viewers in turn): adapters that find the feature when called,
// the server's tasks, the parts not built yet, and the tests' stand-ins where given. Each
// part is chosen here, once.
struct Server::ViewerParts {
  // The watched history; its lock comes after the viewers', which they hold when they
  // tell it.
  class OwnHistory final : public WatchLog, public ProfileMoves {
   public:
    explicit OwnHistory(Server& s) : s_(s) {}
    void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                     double seconds) override {
      s_.history_->noteWatched(profileKey, titleKey, time, seconds);
    }
    void moveProfile(const std::string& from, const std::string& to) override {
      s_.history_->moveProfile(from, to);
    }

   private:
    Server& s_;
  };
  // The wish list (its own lock, after the viewers').
  class OwnWishes final : public ProfileMoves {
   public:
    explicit OwnWishes(Server& s) : s_(s) {}
    void moveProfile(const std::string& from, const std::string& to) override { s_.wishes_->moveProfile(from, to); }

   private:
    Server& s_;
  };
  // The age rules' flag.
  class OwnAgeFlag final : public LimitFlag {
   public:
    explicit OwnAgeFlag(Server& s) : s_(s) {}
    void setLimited(bool limited) override { s_.ages_->setLimited(limited); }

   private:
    Server& s_;
  };
  // The server's tasks, which its destructor stops and waits for.
  class OwnTasks final : public Tasks {
   public:
    explicit OwnTasks(Server& s) : s_(s) {}
    bool spawn(std::function<void(std::stop_token)> fn) override { return s_.watching_->spawn(std::move(fn)); }

   private:
    Server& s_;
  };

  ViewerParts(Server& s, const ServerParts& parts)
      : history(s),
        wishes(s),
        ages(s),
        tasks(s),
        privatePositions(parts.privatePositions ? *parts.privatePositions : nullPrivatePositions),
        nowPlaying(parts.nowPlaying ? *parts.nowPlaying : nullNowPlaying),
        watchLog(parts.watchLog ? *parts.watchLog : history),
        watchedMoves(parts.watchedMoves ? *parts.watchedMoves : history),
        wishMoves(parts.wishMoves ? *parts.wishMoves : wishes),
        alsoLimited(parts.alsoLimited) {}

  OwnHistory history;
  OwnWishes wishes;
  OwnAgeFlag ages;
  OwnTasks tasks;
  NullPrivatePositions nullPrivatePositions;
  NullNowPlaying nullNowPlaying;

  PrivatePositions& privatePositions;
  NowPlaying& nowPlaying;
  WatchLog& watchLog;
  ProfileMoves& watchedMoves;
  ProfileMoves& wishMoves;
  LimitFlag* alsoLimited;
};

void Server::makeViewers() {
  viewerParts_ = std::make_unique<ViewerParts>(*this, parts_);
  ViewerParts& vp = *viewerParts_;
  std::vector<LimitFlag*> limitFlags{&vp.ages};
  if (vp.alsoLimited != nullptr) limitFlags.push_back(vp.alsoLimited);
  viewers_ = std::make_unique<Viewers>(Viewers::Needs{
      .dataDir = dataDir_,
      .clock = *parts_.clock,
      .access = *access_,
      .library = *lib_,
      .privateLibrary = *priv_,
      .tasks = vp.tasks,
      .watchLog = vp.watchLog,
      .moves = {&vp.watchedMoves, &vp.wishMoves},
      .limitFlags = std::move(limitFlags),
      .nowPlaying = vp.nowPlaying,
      .privatePositions = vp.privatePositions,
      .friends = *parts_.friends,
  });
}

PrivatePositions& Server::privatePositions() { return viewerParts_->privatePositions; }

NowPlaying& Server::nowPlaying() { return viewerParts_->nowPlaying; }

Server::Server() : Server(Parts{}) {}

Server::Server(Parts parts) : Server(std::move(parts), std::string(), Config{}) {}

Server::Server(Parts parts, const std::string& dataDir, const Config& cfg)
    : parts_(std::move(parts)), dataDir_(dataDir), watching_(std::make_unique<Watching>()) {
  if (parts_.web == nullptr) parts_.web = &web::Files::embedded();
  // A server without a data folder keeps its devices in memory only.
  devices_ = std::make_unique<devices::Store>(dataDir, deviceClock(*parts_.clock), parts_.pairing);
  deviceProfiles_ = std::make_unique<StoredDeviceProfiles>(*devices_);
  if (dataDir.empty()) {
    // Nor does it keep an index file: its libraries start empty and stay in memory.
    lib_ = std::make_unique<media::Library>(std::vector<std::string>{}, "");
    priv_ = std::make_unique<media::Library>(std::vector<std::string>{}, "");
  } else {
    // The libraries and the metadata store are made first: the features are made over them.
    const std::filesystem::path data(dataDir);
    lib_ = std::make_unique<media::Library>(cfg.mediaDirs(), (data / "library.v2.json").string());
    lib_->SetSkip(cfg.PrivateDirs);
    priv_ = std::make_unique<media::Library>(cfg.PrivateDirs, (data / "private.v1.json").string());
    // The boxed tools may read the folders of both libraries (settings_links.cpp keeps
    // this when they change).
    std::vector<std::string> media = cfg.mediaDirs();
    media.insert(media.end(), cfg.PrivateDirs.begin(), cfg.PrivateDirs.end());
    proc::setMediaFolders(media);
    meta_ = std::make_unique<meta::Metadata>((data / "meta.json").string(), (data / "art").string(),
                                             meta::Bases::fromServices(), parts_.metaStandIns);
    meta_->setFolderTitle([](const std::string& folder) {
      media::FolderFilm f = media::FolderTitle(folder);
      return meta::FolderTitleResult{std::move(f.title), f.year, f.ok};
    });
  }
  // Every check of an age goes to the store, unless a test stands in for it.
  if (parts_.ageGate == nullptr) parts_.ageGate = &limitGate();
  access_ = std::make_unique<ItemAccessOfLibraries>(*lib_, *priv_, *parts_.ageGate, *parts_.privatePass);
  makeSettings();
  makeRefresher();
  makeViewers();
  makeAges();
  makeFeatures();
  makeWishes();
  makeLibrary();
  makeHistory();
}

// The watchers and background runs use the stores: they end before any store goes.
Server::~Server() {
  // A dataset download may take minutes: it ends here rather than holding up the close.
  if (ratings_) ratings_->Stop();
  if (refresher_) refresher_->stopWatchers();
  if (watching_) watching_->close();
  // What the timed flush did not write yet.
  if (history_) history_->flush();
}

void Server::makeHistory() {
  if (!tasksLater_) tasksLater_ = std::make_unique<TaskLater>(*watching_);
  if (!ageHides_) ageHides_ = std::make_unique<AgeHides>(*viewers_, ages_->store());
  metaTitles_ = meta_ ? std::make_unique<MetaTitleRecords>(meta_->records()) : nullptr;
  history_ = std::make_unique<WatchHistory>(WatchHistory::Needs{
      .dataDir = dataDir_,
      .clock = *parts_.clock,
      .viewers = *viewers_,
      .records = *viewers_,
      .hides = parts_.statsHides ? *parts_.statsHides : *ageHides_,
      .titles = parts_.titleRecords ? parts_.titleRecords : metaTitles_.get(),
      .main = *lib_,
      .priv = *priv_,
      .later = parts_.watchedLater ? *parts_.watchedLater : *tasksLater_,
      .flushAfter = parts_.watchedFlushAfter,
  });
}

namespace {

// Makes the folder and its parents with mode 0700.
Result<void> makeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(errorf("mkdir %s: %s", path, ec.message()));
  if (!std::filesystem::is_directory(path, ec)) return fail(errorf("mkdir %s: not a directory", path));
  ::chmod(path.c_str(), 0700);
  return {};
}

}  // namespace

Result<std::unique_ptr<Server>> Server::create(const std::string& dataDir, std::string subCP, int port,
                                            const web::Files& web, const Config& cfg, Parts parts) {
  parts.web = &web;
  std::unique_ptr<Server> s(new Server(std::move(parts), dataDir, cfg));
  s->subCP_ = std::move(subCP);
  s->port_ = port;
  s->settings_->open(dataDir, cfg);

  // Segments of an HLS run left by a crashed process are of no use to anyone.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(dataDir) / "hls", ignored);
  for (const char* name : kCacheFolders) {
    if (auto made = makeFolder((std::filesystem::path(dataDir) / name).string()); !made) {
      return std::unexpected(made.error());
    }
  }

  const std::filesystem::path data(dataDir);

  // The IMDb ratings, read at the end of each refresh and shown by the library answer.
  s->ratings_ = imdb::Store::Open((data / "imdb.json").string());

  // Renamed and moved files keep their positions.
  s->lib_->OnMoved = [srv = s.get()](const media::Moves& moved) { srv->viewers_->carryProgress(moved); };
  s->priv_->OnMoved = [srv = s.get()](const media::Moves& moved) { srv->privatePositions().carry(moved); };

  int unreachable = 0;
  for (const auto* list : {&cfg.mediaDirs(), &cfg.PrivateDirs}) {
    for (const auto& folder : *list) {
      if (!isDir(folder)) ++unreachable;
    }
  }
  if (unreachable > 0) {
    log::logf("%d of the folders are not reachable now (a disk that is off?): they are skipped until they are back",
              unreachable);
  }

  if (proc::Have("ffmpeg") && proc::Have("ffprobe")) s->toolsReady.raise();
  s->ages_->load();
  s->viewers_->load();
  s->history_->load();
  // The pictures of the wish list are cleaned up once, in the background.
  s->watching_->spawn([wishes = s->wishes_.get()](std::stop_token) {
    wishes->pruneArt();
    wishes->artPruned.raise();
  });
  s->recaps_->load();
  return s;
}

void Server::makeFeatures() {
  recaps_ = std::make_unique<Recaps>(Recaps::Needs{.dataDir = dataDir_,
                                                   .config = *settings_,
                                                   .library = *lib_,
                                                   .access = *access_,
                                                   .lookups = *ages_,
                                                   .clock = *parts_.clock,
                                                   .searchTime = parts_.recapSearchTime});
  endpoints_ = std::make_unique<Endpoints>(Endpoints::Needs{.homeNetwork = *parts_.homeNetwork,
                                                            .remoteAccess = *parts_.remoteAccess,
                                                            .quit = *parts_.quit,
                                                            .devices = *devices_,
                                                            .config = *settings_});
}

void Server::makeAges() {
  if (meta_) certs_ = std::make_unique<MetaCertifications>(*meta_);
  Certifications* certs = parts_.certifications != nullptr ? parts_.certifications : certs_.get();
  ages_ = std::make_unique<Ages>(*lib_, meta_.get(), certs, *parts_.friends, *settings_, *followUp_, *parts_.clock,
                                 *deviceProfiles_, dataDir_);
  // Every online lookup of a title asks the lookup switch first; its blocked set is
  // dropped after each library scan and each settings change.
  if (meta_) meta_->setAllowed([ages = ages_.get()](const std::string& key) { return ages->lookupAllowed(key); });
  if (parts_.refresh.lookups == nullptr) parts_.refresh.lookups = ages_.get();
  if (parts_.library.lookups == nullptr) parts_.library.lookups = ages_.get();
  if (parts_.library.ownAges == nullptr) parts_.library.ownAges = ages_.get();
}

void Server::makeWishes() {
  if (!parts_.discovery) storeDiscovery_ = std::make_unique<StoreDiscovery>(meta_.get());
  DiscoverySource& discovery = parts_.discovery ? *parts_.discovery : *storeDiscovery_;
  wishes_ = std::make_unique<Wishes>(*parts_.clock, *settings_, *viewers_, discovery, *lib_, dataDir_);
  Wishes* wishes = wishes_.get();
  if (!parts_.library.wishes) parts_.library.wishes = wishes;
}

void Server::makeLibrary() {
  const LibraryStandIns& in = parts_.library;
  if (in.meta == nullptr) storeRecords_ = std::make_unique<StoreMetaRecords>(meta_.get());
  if (in.ratings == nullptr) imdbRatings_ = std::make_unique<ImdbRatings>(ratings_);
  libraryApi_ = std::make_unique<LibraryApi>(LibraryApi::Needs{
      .viewers = *viewers_,
      .access = *access_,
      .library = *lib_,
      .privateLibrary = *priv_,
      .privatePositions = privatePositions(),
      .parts =
          {
              .meta = in.meta != nullptr ? *in.meta : *storeRecords_,
              .ratings = in.ratings != nullptr ? *in.ratings : *imdbRatings_,
              .lookups = in.lookups,
              .ranges = *in.ranges,
              .subtitles = *in.subtitles,
              .tools = *in.tools,
              .friends = *in.friends,
              .wishes = in.wishes,
              .ownAges = in.ownAges,
          },
      .config = *settings_,
      .ageGate = *parts_.ageGate,
      .artDir = meta_ ? meta_->artDir() : std::string(),
      .wishArt = *wishes_,
  });
}

}  // namespace vimbrel::server
