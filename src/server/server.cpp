#include "server/server.h"
#include "server/server_owned.h"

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
#include "server/hls/hls.h"
#include "server/intros/intros.h"
#include "server/lan/home_listeners.h"
#include "server/identity/identity_proofs.h"
#include "server/seams/null_intro_detection.h"
#include "server/library/imdb_ratings.h"
#include "server/library/item_access_of_libraries.h"
#include "server/library/library_api.h"
#include "server/library/refresher.h"
#include "server/library/store_meta_records.h"
#include "server/library/title_key_moves.h"
#include "server/pictures/pictures.h"
#include "server/private/private_traces.h"
#include "server/playback/playback.h"
#include "server/subsync/subsync.h"
#include "server/connect/connect_client.h"
#include "server/connect/connect_state.h"
#include "server/connect/share_tickets.h"
#include "net/services.h"
#include "server/subtitles/subtitles.h"
#include "server/seams/later.h"
#include "server/now/now.h"
#include "server/parties/parties.h"
#include "server/online_subs/online_subs.h"
#include "server/seams/tasks.h"
#include "server/private/private_store.h"
#include "server/shares/shares.h"
#include "server/tools/tools_fetcher.h"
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
struct ServerOwned::ViewerParts {
  // The watched history; its lock comes after the viewers', which they hold when they
  // tell it.
  class OwnHistory final : public WatchLog, public ProfileMoves {
   public:
    explicit OwnHistory(ServerOwned& s) : s_(s) {}
    void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                     double seconds) override {
      s_.history->noteWatched(profileKey, titleKey, time, seconds);
    }
    void moveProfile(const std::string& from, const std::string& to) override {
      s_.history->moveProfile(from, to);
    }

   private:
    ServerOwned& s_;
  };
  // The wish list (its own lock, after the viewers').
  class OwnWishes final : public ProfileMoves {
   public:
    explicit OwnWishes(ServerOwned& s) : s_(s) {}
    void moveProfile(const std::string& from, const std::string& to) override { s_.wishes->moveProfile(from, to); }

   private:
    ServerOwned& s_;
  };
  // The age rules' flag.
  class OwnAgeFlag final : public LimitFlag {
   public:
    explicit OwnAgeFlag(ServerOwned& s) : s_(s) {}
    void setLimited(bool limited) override { s_.ages->setLimited(limited); }

   private:
    ServerOwned& s_;
  };
  // The server's tasks, which its destructor stops and waits for.
  class OwnTasks final : public Tasks {
   public:
    explicit OwnTasks(ServerOwned& s) : s_(s) {}
    bool spawn(std::function<void(std::stop_token)> fn) override { return s_.watching->spawn(std::move(fn)); }

   private:
    ServerOwned& s_;
  };

  ViewerParts(ServerOwned& s, const ServerParts& parts)
      : history(s),
        wishes(s),
        ages(s),
        tasks(s),
        privatePositions(parts.privatePositions ? *parts.privatePositions : *s.privateStore),
        nowPlaying(parts.nowPlaying ? *parts.nowPlaying : *s.now),
        watchLog(parts.watchLog ? *parts.watchLog : history),
        watchedMoves(parts.watchedMoves ? *parts.watchedMoves : history),
        wishMoves(parts.wishMoves ? *parts.wishMoves : wishes),
        alsoLimited(parts.alsoLimited) {}

  OwnHistory history;
  OwnWishes wishes;
  OwnAgeFlag ages;
  OwnTasks tasks;

  PrivatePositions& privatePositions;
  NowPlaying& nowPlaying;
  WatchLog& watchLog;
  ProfileMoves& watchedMoves;
  ProfileMoves& wishMoves;
  LimitFlag* alsoLimited;
};

// What now playing reaches of the parts made after it, found when asked.
struct ServerOwned::NowParts {
  // The profiles' names, read under the viewers' lock and let go before the table's.
  class OwnProfileNames final : public ProfileNames {
   public:
    explicit OwnProfileNames(ServerOwned& s) : s_(s) {}
    std::string profileName(std::string_view id) const override {
      if (!s_.viewers) return {};
      return s_.viewers->readProfiles([id](const profiles::ProfileFile& f) {
        const profiles::Profile* p = f.find(id);
        return p ? p->Name : std::string();
      });
    }

   private:
    ServerOwned& s_;
  };
  // The metadata records' titles: the test's stand-in, else the store's (none without a
  // data folder).
  class OwnTitles final : public TitleRecords {
   public:
    explicit OwnTitles(ServerOwned& s) : s_(s) {}
    std::optional<TitleFacts> factsOf(std::string_view key) const override {
      const TitleRecords* t = s_.parts.titleRecords ? s_.parts.titleRecords : s_.metaTitles.get();
      return t ? t->factsOf(key) : std::nullopt;
    }

   private:
    ServerOwned& s_;
  };

  explicit NowParts(ServerOwned& s) : names(s), titles(s), tasks(s) {}
  OwnProfileNames names;
  OwnTitles titles;
  ViewerParts::OwnTasks tasks;
};

struct ServerOwned::SubParts {
  // The metadata store's IMDb ids, or none.
  struct StoreIds final : TitleIds {
    explicit StoreIds(const ServerOwned& owner) : o(owner) {}
    std::string imdbOf(const std::string& key) const override { return o.meta ? o.meta->records().imdb(key) : ""; }
    const ServerOwned& o;
  };
  // The library API's item records, once it is made.
  struct LibraryRecords final : ItemRecords {
    explicit LibraryRecords(const ServerOwned& owner) : o(owner) {}
    std::string itemRecordJSON(const media::Info& item, const std::string& profileKey) const override {
      return o.libraryApi ? o.libraryApi->itemRecordJSON(item, profileKey) : std::string("null");
    }
    const ServerOwned& o;
  };
  explicit SubParts(const ServerOwned& o) : ids(o), records(o) {}
  StoreIds ids;
  LibraryRecords records;
};

// What the connect client and the share tickets reach of the server: its tasks, and the
// share invites, made after them and found when the upkeep runs.
struct ServerOwned::ConnectParts {
  class OwnInvites final : public TicketedInvites {
   public:
    explicit OwnInvites(ServerOwned& s) : s_(s) {}
    std::vector<DueTicket> ticketsDue(std::string_view address, std::int64_t now) override {
      return s_.shares ? s_.shares->ticketsDue(address, now) : std::vector<DueTicket>{};
    }
    bool ticketPublished(std::string_view invite, std::string_view shareCode, std::string_view address) override {
      return s_.shares && s_.shares->ticketPublished(invite, shareCode, address);
    }

   private:
    ServerOwned& s_;
  };

  explicit ConnectParts(ServerOwned& s) : tasks(s), invites(s) {}
  ViewerParts::OwnTasks tasks;
  OwnInvites invites;
};

void ServerOwned::makeConnect() {
  connectParts = std::make_unique<ConnectParts>(*this);
  const ConnectOptions& options = parts.connect;
  connect = std::make_unique<ConnectClient>(ConnectClient::Needs{
      .dataDir = dataDir,
      .clock = *parts.clock,
      .remote = *parts.remoteAccess,
      .tasks = connectParts->tasks,
      .base = options.base.empty() ? net::baseAddress("CONNECT") : options.base,
      .timeout = options.timeout,
      .authorities = options.authorities,
      .times = options.times,
  });
  tickets = std::make_unique<ConnectTickets>(ConnectTickets::Needs{.client = *connect,
                                                                   .invites = connectParts->invites,
                                                                   .clock = *parts.clock,
                                                                   .tasks = connectParts->tasks,
                                                                   .times = options.tickets});
  if (parts.shareTickets == nullptr) parts.shareTickets = tickets.get();
  if (parts.settings.connect == nullptr) parts.settings.connect = connect.get();
}

void ServerOwned::makeNow() {
  nowParts = std::make_unique<NowParts>(*this);
  now = std::make_unique<NowTable>(NowTable::Needs{.clock = *parts.clock,
                                                   .tasks = nowParts->tasks,
                                                   .profiles = nowParts->names,
                                                   .items = *access,
                                                   .friends = *parts.friendItems,
                                                   .titles = nowParts->titles,
                                                   .hls = parts.hlsRuns ? *parts.hlsRuns : *hls});
}

void ServerOwned::makeHls() {
  hls = std::make_unique<HlsSessions>(HlsSessions::Needs{
      .folder = dataDir.empty() ? std::string() : (std::filesystem::path(dataDir) / "hls").string(),
      .clock = *parts.clock,
      .slots = ffmpegSlots,
      .encoder = *encoder,
      .features = *ffmpegFeatures,
      .own = *access});
}

void ServerOwned::makeViewers() {
  viewerParts = std::make_unique<ViewerParts>(*this, parts);
  ViewerParts& vp = *viewerParts;
  std::vector<LimitFlag*> limitFlags{&vp.ages};
  if (vp.alsoLimited != nullptr) limitFlags.push_back(vp.alsoLimited);
  viewers = std::make_unique<Viewers>(Viewers::Needs{
      .dataDir = dataDir,
      .clock = *parts.clock,
      .access = *access,
      .library = *lib,
      .tasks = vp.tasks,
      .watchLog = vp.watchLog,
      .moves = {&vp.watchedMoves, &vp.wishMoves},
      .limitFlags = std::move(limitFlags),
      .nowPlaying = vp.nowPlaying,
      .privatePositions = vp.privatePositions,
      .friends = *parts.friends,
  });
}

PrivatePositions& ServerOwned::privatePositions() { return viewerParts->privatePositions; }

NowPlaying& ServerOwned::nowPlaying() { return viewerParts->nowPlaying; }

void ServerOwned::MainChanges::moved(const media::Moves& moves) { o.viewers->carryProgress(moves); }

void ServerOwned::PrivateChanges::moved(const media::Moves& moves) { o.privatePositions().carry(moves); }

meta::FolderTitleResult ServerOwned::NamedFolders::folderTitle(const std::string& folder) const {
  media::FolderFilm f = media::FolderTitle(folder);
  return {std::move(f.title), f.year, f.ok};
}

bool ServerOwned::AgesLookupGate::lookupAllowed(std::string_view key) const {
  return o.ages == nullptr || o.ages->lookupAllowed(key);
}

void ServerOwned::moveTitleKeysOf(const std::vector<media::Renamed>& renamed) {
  const TitleKeyMoves moves = yearKeyMoves(renamed, keysOf({lib.get(), priv.get()}));
  server::moveTitleKeys(moves, {*viewers, *history, ages->store(), meta ? &meta->records() : nullptr});
}

Server::Server() : Server(Parts{}) {}

Server::Server(Parts parts) : Server(std::make_unique<ServerOwned>(std::move(parts), std::string(), Config{})) {}

Server::Server(std::unique_ptr<ServerOwned> owned) : owned_(std::move(owned)) {}

Server::~Server() = default;

ServerOwned::ServerOwned(ServerParts given, const std::string& dataDir, const Config& cfg)
    : parts(std::move(given)), dataDir(dataDir), watching(std::make_unique<Watching>()) {
  if (parts.web == nullptr) parts.web = &web::Files::embedded();
  if (parts.ffmpegTests == nullptr) {
    ownTests = std::make_unique<stream::ProcTestRuns>();
    parts.ffmpegTests = ownTests.get();
  }
  encoder = std::make_unique<stream::Encoder>(*parts.ffmpegTests);
  ffmpegFeatures = std::make_unique<stream::FeatureProbe>(*parts.ffmpegTests);
  makeConnect();
  makeLan();
  // Pairing uses the server's own share invites, made after the device store, and the
  // share tickets' connect code, unless a test gives its own.
  if (!parts.pairing.peekInvite) {
    parts.pairing.peekInvite = [this](std::string_view code) { return shares->peekInvite(code); };
  }
  if (!parts.pairing.takeInvite) {
    parts.pairing.takeInvite = [this](std::string_view code) { return shares->takeInvite(code); };
  }
  if (!parts.pairing.readyCode) {
    parts.pairing.readyCode = [tickets = parts.shareTickets] { return tickets->readyCode(); };
  }
  // A server without a data folder keeps its devices in memory only.
  devices = std::make_unique<devices::Store>(dataDir, deviceClock(*parts.clock), parts.pairing);
  deviceProfiles = std::make_unique<StoredDeviceProfiles>(*devices);
  if (dataDir.empty()) {
    // Nor does it keep an index file: its libraries start empty and stay in memory.
    lib = std::make_unique<media::Library>(std::vector<std::string>{}, "", media::linuxLibraryFiles());
    priv = std::make_unique<media::Library>(std::vector<std::string>{}, "", media::linuxLibraryFiles());
  } else {
    // The libraries and the metadata store are made first: the features are made over them.
    const std::filesystem::path data(dataDir);
    lib = std::make_unique<media::Library>(cfg.mediaDirs(), (data / "library.v2.json").string(),
                                           media::linuxLibraryFiles(), mainChanges);
    lib->SetSkip(cfg.PrivateDirs);
    priv = std::make_unique<media::Library>(cfg.PrivateDirs, (data / "private.v1.json").string(),
                                            media::linuxLibraryFiles(), privateChanges);
    // The boxed tools may read the folders of both libraries (settings_links.cpp keeps
    // this when they change).
    std::vector<std::string> media = cfg.mediaDirs();
    media.insert(media.end(), cfg.PrivateDirs.begin(), cfg.PrivateDirs.end());
    proc::setMediaFolders(media);
    // Every online lookup of a title asks the lookup switch first; its blocked set is
    // dropped after each library scan and each settings change.
    meta = std::make_unique<meta::Metadata>((data / "meta.json").string(), (data / "art").string(),
                                             meta::Bases::fromServices(), parts.metaStandIns,
                                             meta::LookupRules{.gate = agesLookupGate, .folders = namedFolders});
  }
  // Every check of an age goes to the store, unless a test stands in for it.
  if (parts.ageGate == nullptr) parts.ageGate = &limitGate();
  makePrivateStore();
  access = std::make_unique<ItemAccessOfLibraries>(*lib, *priv, *parts.ageGate, *parts.privatePass);
  makePrivateParts();
  makeSettings();
  makeIntros();
  makeRefresher();
  makeHls();
  makeNow();
  makeViewers();
  makeAges();
  makeOnlineSubs();
  makeFeatures();
  makeIdentity();
  makeWishes();
  makeTools();
  makeLibrary();
  makeHistory();
  makePrivate();
}

// The watchers and background runs use the stores: they end before any store goes.
ServerOwned::~ServerOwned() {
  // No request comes in through the home network while the rest closes.
  if (lan) (void)lan->setLAN(false);  // off never fails
  // A dataset download may take minutes: it ends here rather than holding up the close.
  if (ratings) ratings->Stop();
  if (refresher) refresher->stopWatchers();
  // Requests to the connect service end at once, so its tasks end with the others.
  if (connect) connect->close();
  if (watching) watching->close();
  // Every HLS run's FFmpeg ends, and its folder goes.
  if (hls) hls->stopAll();
  // What the timed flush did not write yet.
  if (history) history->flush();
}

void ServerOwned::makeHistory() {
  if (!tasksLater) tasksLater = std::make_unique<TaskLater>(*watching);
  if (!ageHides) ageHides = std::make_unique<AgeHides>(*viewers, ages->store());
  metaTitles = meta ? std::make_unique<MetaTitleRecords>(meta->records()) : nullptr;
  history = std::make_unique<WatchHistory>(WatchHistory::Needs{
      .dataDir = dataDir,
      .clock = *parts.clock,
      .viewers = *viewers,
      .records = *viewers,
      .hides = parts.statsHides ? *parts.statsHides : *ageHides,
      .titles = parts.titleRecords ? parts.titleRecords : metaTitles.get(),
      .main = *lib,
      .priv = *priv,
      .later = parts.watchedLater ? *parts.watchedLater : *tasksLater,
      .flushAfter = parts.watchedFlushAfter,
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
  auto owned = std::make_unique<ServerOwned>(std::move(parts), dataDir, cfg);
  ServerOwned& o = *owned;
  std::unique_ptr<Server> s(new Server(std::move(owned)));
  o.subCP = std::move(subCP);
  o.port = port;
  o.settings->open(dataDir, cfg);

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
  o.ratings = imdb::Store::Open((data / "imdb.json").string());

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

  if (proc::Have("ffmpeg") && proc::Have("ffprobe")) {
    o.refresher->toolsReady().raise();
  } else if (o.toolsFetcher) {
    o.watching->spawn([fetcher = o.toolsFetcher.get()](std::stop_token stop) { fetcher->ensureTools(stop); });
  }
  o.ages->load();
  o.viewers->load();
  o.history->load();
  // The pictures of the wish list are cleaned up once, in the background.
  o.watching->spawn([wishes = o.wishes.get()](std::stop_token) {
    wishes->pruneArt();
    wishes->artPruned.raise();
  });
  o.recaps->load();
  // Remote access switches the connect client on when it starts; while it is off, a
  // record a run before left at the service is forgotten.
  std::error_code noFile;
  if (!o.settings->config().Remote && std::filesystem::exists(data / kConnectFile, noFile)) o.connect->disable();
  // The share tickets' upkeep, while the server's own tickets are the ones in use.
  if (o.parts.shareTickets == o.tickets.get()) {
    o.watching->spawn([tickets = o.tickets.get()](std::stop_token stop) { tickets->runTickets(stop); });
  }
  // Last: the listeners serve the whole server.
  o.startLan(s->guard(s->handler()));
  return s;
}

http::Handler Server::guard(http::Handler next, Listener listener) {
  return server::guard(*owned_->devices, *owned_->settings, listener == Listener::remote, std::move(next));
}

Settings& Server::settings() { return *owned_->settings; }
const std::string& Server::dataDir() const { return owned_->dataDir; }
const std::string& Server::subCP() const { return owned_->subCP; }
devices::Store& Server::devices() { return *owned_->devices; }
media::Library& Server::library() { return *owned_->lib; }
media::Library& Server::privateLibrary() { return *owned_->priv; }

PrivatePhones& Server::privatePhones() { return *owned_->privateStore; }
meta::Metadata* Server::metadata() { return owned_->meta.get(); }
Viewers& Server::viewers() { return *owned_->viewers; }
WatchHistory& Server::history() { return *owned_->history; }
Refresher& Server::refresher() { return *owned_->refresher; }
Ages& Server::ages() { return *owned_->ages; }
Wishes& Server::wishList() { return *owned_->wishes; }
Recaps& Server::recaps() { return *owned_->recaps; }
stream::Encoder& Server::encoder() { return *owned_->encoder; }
stream::FeatureProbe& Server::ffmpegFeatures() { return *owned_->ffmpegFeatures; }
stream::Slots& Server::ffmpegSlots() { return owned_->ffmpegSlots; }
HlsSessions& Server::hls() { return *owned_->hls; }
Subtitles& Server::subtitles() { return *owned_->subtitles; }
SubtitleSync& Server::subtitleSync() { return *owned_->subtitleSync; }
OnlineSubs& Server::onlineSubs() { return *owned_->onlineSubs; }
ConnectSwitch& Server::connectSwitch() { return *owned_->connect; }

void ServerOwned::makeOnlineSubs() {
  subParts = std::make_unique<SubParts>(*this);
  onlineSubs = std::make_unique<OnlineSubs>(OnlineSubs::Needs{
      .dataDir = dataDir,
      .providers = makeSubProviders(parts.keys->subDL(), parts.keys->openSubtitles()),
      .lookups = *ages,
      .own = *access,
      .ids = parts.titleIds != nullptr ? *parts.titleIds : subParts->ids,
      .viewers = *viewers,
      .records = subParts->records,
      .tasks = viewerParts->tasks,
      .timing = *parts.refresh.subtitleTiming,
      .clock = *parts.clock,
      .searchTime = parts.subtitleSearchTime,
  });
  if (parts.library.subtitles == nullptr) parts.library.subtitles = onlineSubs.get();
}

void ServerOwned::makeFeatures() {
  recaps = std::make_unique<Recaps>(Recaps::Needs{.dataDir = dataDir,
                                                   .config = *settings,
                                                   .library = *lib,
                                                   .access = *access,
                                                   .lookups = *ages,
                                                   .clock = *parts.clock,
                                                   .searchTime = parts.recapSearchTime});
  endpoints = std::make_unique<Endpoints>(Endpoints::Needs{.homeNetwork = *parts.homeNetwork,
                                                            .remoteAccess = *parts.remoteAccess,
                                                            .quit = *parts.quit,
                                                            .devices = *devices,
                                                            .config = *settings});
  playback = std::make_unique<Playback>(Playback::Needs{.subtitles = *parts.library.subtitles,
                                                        .keyframes = *parts.keyframes,
                                                        .slots = ffmpegSlots,
                                                        .encoder = *encoder,
                                                        .features = *ffmpegFeatures,
                                                        .own = *access});
  shares = std::make_unique<Shares>(Shares::Needs{
      .dataDir = dataDir, .clock = *parts.clock, .config = *settings, .tickets = *parts.shareTickets});
  pictures = std::make_unique<Pictures>(Pictures::Needs{.conversions = conversions, .dataDir = dataDir, .own = *access});
  subtitles = std::make_unique<Subtitles>(
      Subtitles::Needs{.dataDir = dataDir,
                       .subCP = subCP,
                       .subtitles = *parts.library.subtitles,
                       .own = *access,
                       .config = *settings,
                       .devices = *devices,
                       .shifts = *parts.subtitleShifts,
                       .main = *lib,
                       .priv = *priv,
                       .tasks = viewerParts->tasks,
                       .tool = parts.subtitleTool != nullptr ? *parts.subtitleTool : ffmpegExtract()});
  parties = std::make_unique<PartyRooms>(
      PartyRooms::Needs{.clock = *parts.clock, .items = *access, .friends = *parts.friendItems});
}

void ServerOwned::makePrivateStore() {
  privateStore =
      std::make_unique<PrivateStore>(PrivateStore::Needs{.dataDir = dataDir, .clock = *parts.clock, .library = *priv});
  if (parts.privatePass == nullptr) parts.privatePass = privateStore.get();
}

void ServerOwned::makeAges() {
  if (meta) certs = std::make_unique<MetaCertifications>(*meta);
  Certifications* chosen = parts.certifications != nullptr ? parts.certifications : certs.get();
  ages = std::make_unique<Ages>(*lib, meta.get(), chosen, *parts.friends, *settings, *followUp, *parts.clock,
                                *deviceProfiles, dataDir);
  if (parts.refresh.lookups == nullptr) parts.refresh.lookups = ages.get();
  if (parts.library.lookups == nullptr) parts.library.lookups = ages.get();
  if (parts.library.ownAges == nullptr) parts.library.ownAges = ages.get();
}

void ServerOwned::makeWishes() {
  if (!parts.discovery) storeDiscovery = std::make_unique<StoreDiscovery>(meta.get());
  DiscoverySource& discovery = parts.discovery ? *parts.discovery : *storeDiscovery;
  wishes = std::make_unique<Wishes>(*parts.clock, *settings, *viewers, discovery, *lib, dataDir);
  if (!parts.library.wishes) parts.library.wishes = wishes.get();
}

namespace {

// The server's turns: the tool runner's own lookup, and the server tasks' pause, which
// ends when the server goes.
class ServerToolsTurns final : public ToolsTurns {
 public:
  explicit ServerToolsTurns(Watching& tasks) : tasks_(tasks) {}
  bool missing() const override { return toolsMissing(); }
  bool wait(std::chrono::milliseconds d, std::stop_token stop) override { return tasks_.pause(d, stop); }

 private:
  Watching& tasks_;
};

}  // namespace

void ServerOwned::makeTools() {
  if (dataDir.empty()) return;
  toolsTurns = std::make_unique<ServerToolsTurns>(*watching);
  toolsFetcher = std::make_unique<ToolsFetcher>(ToolsFetcher::Needs{
      .folder = (std::filesystem::path(dataDir) / "tools").string(),
      .build = pinnedToolsBuild(),
      .toolsReady = refresher->toolsReady(),
      .turns = *toolsTurns,
  });
  if (parts.library.tools == nullptr) parts.library.tools = toolsFetcher.get();
}

void ServerOwned::makeIntros() {
  if (!dataDir.empty()) {
    const std::filesystem::path data(dataDir);
    intros = std::make_unique<Intros>(Intros::Needs{.path = (data / "intros.json").string(),
                                                    .fpDir = (data / "fp").string(),
                                                    .library = *lib,
                                                    .conversions = conversions,
                                                    .tool = ffmpegFingerprints()});
  }
  if (parts.refresh.introDetection == nullptr) {
    parts.refresh.introDetection = intros ? static_cast<IntroDetection*>(intros.get()) : &nullIntroDetection();
  }
  if (parts.library.ranges == nullptr) {
    parts.library.ranges = intros ? static_cast<const IntroRanges*>(intros.get()) : &nullIntroRanges();
  }
}

void ServerOwned::makeLibrary() {
  const LibraryStandIns& in = parts.library;
  if (in.meta == nullptr) storeRecords = std::make_unique<StoreMetaRecords>(meta.get());
  if (in.ratings == nullptr) imdbRatings = std::make_unique<ImdbRatings>(ratings);
  libraryApi = std::make_unique<LibraryApi>(LibraryApi::Needs{
      .viewers = *viewers,
      .access = *access,
      .library = *lib,
      .privatePositions = privatePositions(),
      .parts =
          {
              .meta = in.meta != nullptr ? *in.meta : *storeRecords,
              .ratings = in.ratings != nullptr ? *in.ratings : *imdbRatings,
              .lookups = in.lookups,
              .ranges = *in.ranges,
              .subtitles = *in.subtitles,
              .tools = in.tools != nullptr ? *in.tools : nullToolsDownload(),
              .friends = *in.friends,
              .wishes = in.wishes,
              .ownAges = in.ownAges,
          },
      .config = *settings,
      .ageGate = *parts.ageGate,
      .artDir = meta ? meta->artDir() : std::string(),
      .wishArt = *wishes,
  });
}

}  // namespace vimbrel::server
