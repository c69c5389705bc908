#include "server/server.h"

#include <sys/stat.h>

#include <filesystem>

#include "base/format.h"
#include "keys/keys.h"
#include "log/log.h"
#include "media/names.h"
#include "media/watch.h"
#include "meta/key.h"
#include "meta/store.h"
#include "proc/proc.h"
#include "server/ages.h"
#include "server/seams/null_friend_titles.h"
#include "server/seams/null_now_playing.h"
#include "server/seams/null_private_positions.h"
#include "server/seams/tasks.h"
#include "server/watching.h"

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

std::string Addr() {
  std::lock_guard lock(addrMu);
  return addrValue;
}

void setAddr(std::string addr) {
  std::lock_guard lock(addrMu);
  addrValue = std::move(addr);
}

void Latch::raise() {
  {
    std::lock_guard lock(mu_);
    up_ = true;
  }
  cv_.notify_all();
}

bool Latch::raised() const {
  std::lock_guard lock(mu_);
  return up_;
}

void Latch::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return up_; });
}

bool Latch::wait(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  return cv_.wait(lock, stop, [&] { return up_; });
}

// What the viewers reach of the server's own parts, until those are features of their
// own: adapters over the watched history, the wish store, the age store and the server's
// tasks, the parts not built yet, and the tests' stand-ins where given. Each part is
// chosen here, once.
struct Server::ViewerParts {
  // The server's watched history; each call takes the server mutex (after the viewers'
  // lock, which the viewers hold when they tell it).
  class OwnHistory final : public WatchLog, public ProfileMoves {
   public:
    explicit OwnHistory(Server& s) : s_(s) {}
    void noteWatched(const std::string& profileKey, const std::string& titleKey, std::int64_t time,
                     double seconds) override {
      s_.noteWatched(profileKey, titleKey, time, seconds);
    }
    void moveProfile(const std::string& from, const std::string& to) override { s_.moveWatched(from, to); }

   private:
    Server& s_;
  };
  // The wish store (its own lock, after the viewers').
  class OwnWishes final : public ProfileMoves {
   public:
    explicit OwnWishes(Server& s) : s_(s) {}
    void moveProfile(const std::string& from, const std::string& to) override { s_.moveWishes(from, to); }

   private:
    Server& s_;
  };
  // The age store's flag.
  class OwnAgeFlag final : public LimitFlag {
   public:
    explicit OwnAgeFlag(Server& s) : s_(s) {}
    void setLimited(bool limited) override { s_.ages().setLimited(limited); }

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
        alsoLimited(parts.alsoLimited),
        friends(parts.friendTitles ? *parts.friendTitles : nullFriends) {}

  OwnHistory history;
  OwnWishes wishes;
  OwnAgeFlag ages;
  OwnTasks tasks;
  NullPrivatePositions nullPrivatePositions;
  NullNowPlaying nullNowPlaying;
  NullFriendTitles nullFriends;

  PrivatePositions& privatePositions;
  NowPlaying& nowPlaying;
  WatchLog& watchLog;
  ProfileMoves& watchedMoves;
  ProfileMoves& wishMoves;
  LimitFlag* alsoLimited;
  FriendTitles& friends;
};

std::unique_ptr<Viewers> Server::makeViewers() {
  ViewerParts& vp = *viewerParts_;
  std::vector<LimitFlag*> limitFlags{&vp.ages};
  if (vp.alsoLimited != nullptr) limitFlags.push_back(vp.alsoLimited);
  return std::make_unique<Viewers>(Viewers::Needs{
      .dataDir = dataDir_,
      .clock = *parts_.clock,
      .access = *this,
      .library = *lib_,
      .privateLibrary = *priv_,
      .tasks = vp.tasks,
      .watchLog = vp.watchLog,
      .moves = {&vp.watchedMoves, &vp.wishMoves},
      .limitFlags = std::move(limitFlags),
      .nowPlaying = vp.nowPlaying,
      .privatePositions = vp.privatePositions,
      .friends = vp.friends,
  });
}

PrivatePositions& Server::privatePositions() { return viewerParts_->privatePositions; }

Server::Server() : Server(Parts{}) {}

Server::Server(Parts parts) : parts_(std::move(parts)), watching_(std::make_unique<Watching>()) {
  if (parts_.web == nullptr) parts_.web = &web::Files::embedded();
  // A server without a data folder keeps its devices in memory only.
  devices_ = std::make_unique<devices::Store>("", deviceClock(*parts_.clock), parts_.pairing);
  // Nor does it keep an index file: its libraries start empty and stay in memory.
  lib_ = std::make_unique<media::Library>(std::vector<std::string>{}, "");
  priv_ = std::make_unique<media::Library>(std::vector<std::string>{}, "");
  if (!parts_.watchFolder) parts_.watchFolder = media::Watch;
  // A new video-site key may find other videos: the cache starts again.
  parts_.settings.emptyRecapCache = [before = parts_.settings.emptyRecapCache, this] {
    if (before) before();
    emptyRecaps();
  };
  wireAges();
  wireWishes();
  startWatched();
  viewerParts_ = std::make_unique<ViewerParts>(*this, parts_);
  viewers_ = makeViewers();
}

// The watchers and background runs use the stores: they end before any store goes.
Server::~Server() {
  // A dataset download may take minutes: it ends here rather than holding up the close.
  if (ratings_) ratings_->Stop();
  if (watching_) watching_->close();
  // What the timed flush did not write yet.
  if (history_) flushWatched();
}

Config Server::config() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

std::string Server::filmDatabaseKey() const { return server::filmDatabaseKey(config(), parts_.refresh); }

bool Server::pairingOn() const {
  std::lock_guard lock(mu_);
  return cfg_.Pairing;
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

Result<std::unique_ptr<Server>> Server::New(const std::string& dataDir, std::string subCP, int port,
                                            const web::Files& web, const Config& cfg, Parts parts) {
  parts.web = &web;
  auto s = std::make_unique<Server>(std::move(parts));
  s->dataDir_ = dataDir;
  s->subCP_ = std::move(subCP);
  s->port_ = port;
  s->cfg_ = cfg;
  s->devices_ = std::make_unique<devices::Store>(dataDir, deviceClock(*s->parts_.clock), s->parts_.pairing);

  // Segments of an HLS run left by a crashed process are of no use to anyone.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(dataDir) / "hls", ignored);
  for (const char* name : kCacheFolders) {
    if (auto made = makeFolder((std::filesystem::path(dataDir) / name).string()); !made) {
      return std::unexpected(made.error());
    }
  }

  const std::filesystem::path data(dataDir);
  s->lib_ = std::make_unique<media::Library>(cfg.mediaDirs(), (data / "library.v2.json").string());
  s->lib_->SetSkip(cfg.PrivateDirs);
  s->priv_ = std::make_unique<media::Library>(cfg.PrivateDirs, (data / "private.v1.json").string());
  // The viewers over the data folder and these libraries.
  s->viewers_ = s->makeViewers();

  // The stores of metadata, playback, remote access and maintenance join here, in this
  // order, as they are built.
  s->meta_ = std::make_unique<meta::Store>((data / "meta.json").string(), (data / "art").string());
  s->meta_->SetFolderTitle([](const std::string& folder) {
    media::FolderFilm f = media::FolderTitle(folder);
    return meta::FolderTitleResult{std::move(f.title), f.year, f.ok};
  });
  s->wireMeta();
  useMetaStore(s->ages_->sources, *s->meta_);

  // The IMDb ratings, read at the end of each refresh and shown by the library answer.
  s->ratings_ = imdb::Store::Open((data / "imdb.json").string());
  if (imdb::Store* ratings = s->ratings_.get()) {
    if (!s->parts_.refresh.updateRatings) {
      s->parts_.refresh.updateRatings = [ratings](const std::vector<std::string>& films,
                                                  const std::vector<std::string>& shows) { ratings->Update(films, shows); };
    }
    if (!s->parts_.library.rated) {
      s->parts_.library.rated = [ratings](MetaMap& titles) { ratings->rate(titles); };
      s->parts_.library.ratingsKnown = [ratings] { return !ratings->empty(); };
    }
    if (!s->parts_.library.ratingsGeneration) {
      s->parts_.library.ratingsGeneration = [ratings] { return ratings->Generation(); };
    }
  }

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
  s->ages_->load(dataDir);
  s->viewers_->load();
  s->loadWatched();
  // The wish list reads the library and the metadata store; its pictures are cleaned up
  // once, in the background.
  s->loadWishes();
  s->watching_->spawn([srv = s.get()](std::stop_token) {
    srv->pruneWishArt();
    srv->wishArtPruned.raise();
  });
  s->loadRecaps();
  return s;
}

namespace {

// The records as the library answer shows them, encoded once per change of the store.
struct MetaSnapshot {
  std::mutex mu;
  std::uint64_t gen = 0;
  std::shared_ptr<const MetaMap> map;
};

}  // namespace

void Server::wireMeta() {
  meta::Store* store = meta_.get();
  RefreshSteps& st = parts_.refresh;
  if (!st.sync) {
    st.sync = [this, store](const std::string& key) {
      std::vector<media::Info> items;
      for (const media::Item& item : lib_->List()) items.push_back(*item);
      store->Sync(items, key);
    };
  }
  // The refresh runs it in a background task of its own, beside the sync.
  if (!st.localize) st.localize = [store](const std::string& key) { store->Localize(key); };
  if (!st.imdbID) {
    st.imdbID = [store](const std::string& key) -> std::optional<std::string> {
      std::string id = store->IMDb(key);
      if (id.empty()) return std::nullopt;
      return id;
    };
  }
  if (!st.builtInKey) st.builtInKey = [] { return keys::TMDB(); };
  // The ratings step reads the main library's titles: without them it would ask the
  // datasets for no title at all.
  if (!st.items) {
    st.items = [this] {
      std::vector<RatedItem> out;
      for (const media::Item& item : lib_->List()) out.push_back({meta::Key(*item), !item->Show.empty()});
      return out;
    };
  }
  // Every online lookup of a title asks the lookup switch first; its blocked set is
  // dropped after each library scan and each settings change.
  store->SetAllowed([this](const std::string& key) { return lookupAllowed(key); });
  if (!st.lookupReset) st.lookupReset = [this] { lookupReset(); };
  parts_.settings.lookupReset = [before = parts_.settings.lookupReset, this] {
    if (before) before();
    lookupReset();
  };
  // A new film-database key may know the titles that were not found.
  parts_.settings.forgetMissing = [before = parts_.settings.forgetMissing, store] {
    if (before) before();
    store->ForgetMissing();
  };

  LibraryParts& lp = parts_.library;
  if (!lp.titles) {
    lp.titles = [store, snap = std::make_shared<MetaSnapshot>()]() -> std::shared_ptr<const MetaMap> {
      // The count first: a change made while the copy is encoded moves it again, so the
      // next answer encodes afresh.
      std::uint64_t gen = store->Gen();
      std::lock_guard lock(snap->mu);
      if (snap->map && snap->gen == gen) return snap->map;
      auto map = std::make_shared<MetaMap>();
      for (auto& [key, record] : store->Titles()) {
        if (auto text = json::encode(record)) map->emplace_hint(map->end(), key, std::move(*text));
      }
      snap->map = std::move(map);
      snap->gen = gen;
      return snap->map;
    };
  }
  if (!lp.episode) {
    lp.episode = [store](std::string_view key, int season, int episode) -> std::optional<EpisodeFacts> {
      auto ep = store->EpisodeOf(std::string(key), season, episode);
      if (!ep) return std::nullopt;
      return EpisodeFacts{ep->title, ep->overview};
    };
  }
  if (!lp.working) lp.working = [store] { return store->Working(); };
  if (!lp.syncProgress) {
    lp.syncProgress = [store]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
      int total = store->total.load();
      if (!store->Syncing() || total <= 0) return std::nullopt;
      return std::pair<std::int64_t, std::int64_t>(store->done.load(), total);
    };
  }
  if (!lp.metaGeneration) lp.metaGeneration = [store] { return store->Gen(); };
  if (!lp.lookupAllowed) lp.lookupAllowed = [this](std::string_view key) { return lookupAllowed(key); };
  if (!lp.lookupGeneration) lp.lookupGeneration = [this] { return lookupGeneration(); };

  if (!parts_.stats.titleFacts) {
    parts_.stats.titleFacts = [store](std::string_view key) -> std::optional<TitleFacts> {
      auto m = store->record(std::string(key));
      if (!m || m->missing) return std::nullopt;
      return TitleFacts{m->title, m->he.title, m->poster, m->genres};
    };
  }
}

}  // namespace vimbrel::server
