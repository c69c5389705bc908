// The server object: the composition root. It makes every store and every feature and
// hands each the narrow interfaces it needs; the route table (routes.cpp) binds its rows
// to the features' handlers. One object per process, made by New at start and never
// replaced.
#pragma once

#include <condition_variable>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "devices/store.h"
#include "http/handler.h"
#include "imdb/store.h"
#include "json/json.h"
#include "media/library.h"
#include "meta/stand_ins.h"
#include "profiles/profiles.h"
#include "profiles/userdata.h"
#include "server/endpoints/endpoints.h"
#include "server/front/guard.h"
#include "server/latch.h"
#include "server/library/library_answer.h"
#include "server/library/media_watcher.h"
#include "server/library/refresher.h"
#include "server/ages/ages.h"
#include "server/ages/limits.h"
#include "server/recaps/recaps.h"
#include "server/library/refresh.h"
#include "server/seams/age_gate.h"
#include "server/seams/clock.h"
#include "server/seams/friends.h"
#include "server/seams/item_access.h"
#include "server/seams/limit_flag.h"
#include "server/seams/lookup_switch.h"
#include "server/seams/now_playing.h"
#include "server/seams/hls_runs.h"
#include "server/seams/null_backups.h"
#include "server/connect/connect_times.h"
#include "server/seams/connect_switch.h"
#include "server/seams/null_connect_service.h"
#include "server/seams/share_tickets.h"
#include "server/online_subs/online_subs.h"
#include "server/seams/title_ids.h"
#include "server/seams/null_friend_shelf.h"
#include "server/seams/null_friends.h"
#include "server/seams/null_friend_items.h"
#include "server/seams/null_guest_shares.h"
#include "server/seams/home_network.h"
#include "server/seams/null_imports.h"
#include "server/seams/null_intro_ranges.h"
#include "server/seams/null_private_folders.h"
#include "server/seams/null_quit_sequence.h"
#include "server/seams/null_remote_access.h"
#include "server/seams/null_tools_download.h"
#include "server/seams/null_updates.h"
#include "server/seams/private_pass.h"
#include "server/seams/private_phones.h"
#include "server/seams/private_positions.h"
#include "server/seams/program_keys.h"
#include "server/seams/viewers.h"
#include "server/seams/viewing_records.h"
#include "server/seams/watch_log.h"
#include "server/front/iteminfo.h"
#include "server/settings/config.h"
#include "server/settings/settings.h"
#include "server/version.h"
#include "stream/keyframe.h"
#include "server/viewers/viewers.h"
#include "web/files.h"

namespace vimbrel::meta {
class Metadata;
}

namespace vimbrel::stream {
class Encoder;
class FeatureProbe;
class Slots;
class TestRuns;
}  // namespace vimbrel::stream

namespace vimbrel::server {

struct Features;
class DiscoverySource;
class HlsSessions;
class ExtractTool;
class Subtitles;
class SubtitleShifts;
class SubtitleSync;
class ImdbRatings;
class ItemAccessOfLibraries;
class LibraryApi;
class Later;
class MetaRecords;
class ProfileHides;
class StoreMetaRecords;
class TitleRatings;
class TitleRecords;
class WatchHistory;
class WatchLog;
class Wishes;

// The -addr value of this run (set by start-up once the data folder is known).
std::string addr();
void setAddr(std::string addr);

// What the settings read of parts that are not built yet (settings/settings.h): their
// Null forms unless a test gives its own. And what a settings change does and starts,
// where a test stands in for it; absent: the server's own effects and runs.
struct SettingsStandIns {
  // The "connect" block: absent, the server's own connect client.
  const ConnectService* connect = nullptr;
  // The share invites' list: absent, the server's own (shares/shares.h).
  const GuestShares* shares = nullptr;
  const Backups* backups = &nullBackups();
  const Updates* updates = &nullUpdates();
  // The imports; the refresh runs the history import queued there too.
  Imports* imports = &nullImports();
  SettingsEffects* effects = nullptr;
  LibraryRuns* runs = nullptr;
};

// What the library answer reads of other parts (library/library_answer.h), where a test
// stands in for it. The metadata store's records and the IMDb ratings: absent, the
// server's own (none in a server without a data folder). The parts not built yet: their
// Null forms unless a test gives its own. The lookup switch, the wish list, the age
// rules, the tools download and the intro ranges: absent, the server's own (the Null
// forms in a server without a data folder).
struct LibraryStandIns {
  const MetaRecords* meta = nullptr;
  const TitleRatings* ratings = nullptr;
  const LookupSwitch* lookups = nullptr;
  // Absent: the intro detection's (none without a data folder).
  const IntroRanges* ranges = nullptr;
  // The downloaded subtitles: absent, the server's own online subtitles (online_subs/).
  const DownloadedSubtitles* subtitles = nullptr;
  const ToolsDownload* tools = nullptr;
  const FriendShelfSource* friends = &nullFriendShelfSource();
  WishShelf* wishes = nullptr;
  const OwnAges* ownAges = nullptr;
};

// What the server reads of parts that are not built into it yet, or that tests stand in
// for. Each has a harmless default.
struct ServerParts {
  const web::Files* web = nullptr;  // the page files; the embedded ones by default
  // The home-network listeners (their addresses and the "lan" switch): absent, the
  // server's own (lan/home_listeners.h). Remote access (the apps' entry, its state on the
  // settings page and the "remote" switch): not built yet, its Null form unless a test
  // gives its own.
  HomeNetwork* homeNetwork = nullptr;
  RemoteAccess* remoteAccess = &nullRemoteAccess();
  // The quit sequence that POST /api/quit runs after its answer (start-up gives it).
  QuitSequence* quit = &nullQuitSequence();
  // Pairing's share invites, television tickets and connect code. An invite's look-up
  // and use left unset are the server's own share invites.
  devices::PairingParts pairing;
  // The connect client's share tickets (a friend's-server invite): absent, the server's
  // own (connect/share_tickets.h), whose upkeep runs while the server lives.
  ShareTickets* shareTickets = nullptr;
  // Where the server's own connect client reaches the service, and its waits (tests
  // point it at their stand-in and shorten them).
  ConnectOptions connect;
  // The parts the library refresh's steps belong to, where tests stand in (see refresh.h).
  RefreshSteps refresh;
  // The settings' parts that tests stand in for (see SettingsStandIns).
  SettingsStandIns settings;
  // The program's own service keys: the build's unless a test gives its own.
  const BuiltInKeys* keys = &programKeys();
  // The folder watcher (library/folder_watcher.h): the inotify watcher (media/watch.h)
  // unless a test gives its own.
  FolderWatcher* folderWatcher = &mediaWatcher();
  // The clock of every feature (the device store's too); tests stand in for it.
  const Clock* clock = &systemClock();
  // ---- Recap videos ----
  // How long one video-site search may take (tests shorten it).
  std::chrono::milliseconds recapSearchTime = recapSearchDeadline;

  // The private folders as the settings and the refresh see them. Absent: the server's
  // own (private/private_traces.h).
  PrivateFolders* privateFolders = nullptr;
  // The phones linked to the private folders, as the private list and the forgetting of
  // phones ask them. Absent: the server's own store (private/private_store.h).
  PrivatePhones* privatePhones = nullptr;
  // Their pass: whether the request may use a private item. Absent: the server's own
  // store of linked phones.
  const PrivatePass* privatePass = nullptr;

  // ---- What the viewers reach of other parts (viewers/viewers.h); tests stand in ----
  // The private items' positions. Absent: the server's own store (private.json).
  PrivatePositions* privatePositions = nullptr;
  // Now playing. Absent: the server's own table (now/now.h).
  NowPlaying* nowPlaying = nullptr;
  // The HLS runs that stopping a viewer ends. Absent: the server's own (hls/hls.h).
  HlsRuns* hlsRuns = nullptr;
  // The watch time of the position reports. Absent: the server's watched history.
  WatchLog* watchLog = nullptr;
  // A deleted profile's entries going, and the first and last profile's hand-over.
  // Absent: the server's watched history and wish list.
  ProfileMoves* watchedMoves = nullptr;
  ProfileMoves* wishMoves = nullptr;
  // Told, beside the age rules, whether some profile has an age level. Absent: only the
  // age rules are.
  LimitFlag* alsoLimited = nullptr;
  // The friend hub (seams/friends.h): not built yet, its Null form unless a test gives
  // its own.
  const Friends* friends = &nullFriends();
  // What the item routes reach of the friend hub (a friend's title, its age check, the
  // relay): not built yet, its Null form (no hub) unless a test gives its own.
  const FriendItems* friendItems = &nullFriendItems();
  // Age limits: whether a limited request may see the item, and the picture gate (may
  // this request see the artwork of this name). Absent: the age limits' own (LimitGate).
  const AgeGate* ageGate = nullptr;
  // What the age rules read of the metadata store, and the certification loop's work.
  // Absent: the server's own metadata store (none in a server without a data folder).
  Certifications* certifications = nullptr;
  // The library answer's blocks that belong to other parts (see LibraryStandIns).
  LibraryStandIns library;
  // The FFmpeg runs that choose the video encoder and learn what the tool can do.
  // Absent: the tool runner's FFmpeg.
  stream::TestRuns* ffmpegTests = nullptr;
  // The play plan's keyframe question: FFprobe unless a test gives its own.
  const stream::PacketProbe* keyframes = &stream::ffprobePackets();
  // ---- Subtitle delivery ----
  // The stored time shifts of the subtitle tracks. Absent: the server's timing check
  // (subsync/subsync.h).
  const SubtitleShifts* subtitleShifts = nullptr;
  // The FFmpeg runs that read the text tracks inside video files. Absent: the tool
  // runner's FFmpeg.
  ExtractTool* subtitleTool = nullptr;
  // ---- Online subtitles ----
  // The IMDb ids of the titles. Absent: the metadata store's (none without a data folder).
  const TitleIds* titleIds = nullptr;
  // How long one online subtitle search may take (tests shorten it).
  std::chrono::milliseconds subtitleSearchTime = kSubSearchTime;
  // The watched history's timed flush runs this long after the first change that
  // watched.json lacks. `watchedLater`, when set, is handed that flush instead of a server
  // task that waits (tests run it when their clock says so); it may be called with the
  // viewers' lock held and must not run the flush there.
  std::chrono::milliseconds watchedFlushAfter{std::chrono::seconds(20)};
  Later* watchedLater = nullptr;
  // The viewing statistics' reads of the metadata store's records and of what a
  // profile's age limit hides (history/title_records.h, history/profile_hides.h).
  // Absent: the metadata store (none in a server without a data folder) and the age rules.
  const TitleRecords* titleRecords = nullptr;
  const ProfileHides* statsHides = nullptr;

  // ---- Discovery and the wish list ----
  // The film database's answers and the metadata store's identities, as discovery asks
  // them (wishes/discovery_source.h); absent: the metadata store's own.
  DiscoverySource* discovery = nullptr;

  // ---- The metadata component (meta/metadata.h) ----
  // Its clock, its pause between titles and the sync's look-ups; each absent one is the
  // real one.
  meta::StandIns metaStandIns;
};


// Which listener a request guard stands in front of: the loopback and home-network
// listeners, or the remote-access one, whose callers always need a paired device.
enum class Listener { home, remote };

struct ServerOwned;

class Server {
 public:
  using Parts = ServerParts;

  // A server with no data folder, for route tests.
  Server();
  explicit Server(Parts parts);
  ~Server();

  // Builds the server over its data folder: cache folders, then every store in order.
  // The only error is a cache folder that cannot be made.
  static Result<std::unique_ptr<Server>> create(const std::string& dataDir, std::string subCP, int port,
                                             const web::Files& web, const Config& cfg, Parts parts = {});

  // Builds a new route table behind the front's wrappers (compression, the shield, age
  // limits); each listener gets its own. The loopback listener serves it as it is.
  http::Handler handler();
  // The route table alone, without the front's wrappers (benchmarks compare the two).
  http::Handler routes();
  // The request guard in front of a listener's route table.
  http::Handler guard(http::Handler next, Listener listener = Listener::home);

  // The settings (config.json, GET and POST /api/config, the folder picker); they answer
  // every feature's ConfigSource questions.
  Settings& settings();
  // The settings change's effects on this server's own stores and libraries, which a
  // test's stand-in (ServerParts::settings.effects) may hand calls on to.
  SettingsEffects& ownSettingsEffects();

  const std::string& dataDir() const;
  const std::string& subCP() const;

  // The stores and features, for start-up, the quit sequences and tests.
  devices::Store& devices();
  // The main library (the media folders without the private ones) and the private one.
  media::Library& library();
  media::Library& privateLibrary();
  // The phones linked to the private folders (the server's private store).
  PrivatePhones& privatePhones();
  // The metadata component over meta.json and art/ of the data folder; none in a server
  // without a data folder.
  meta::Metadata* metadata();
  Viewers& viewers();
  WatchHistory& history();
  Refresher& refresher();
  Ages& ages();
  Wishes& wishList();
  Recaps& recaps();
  // The H.264 encoder every conversion uses (chosen at its first question) and what the
  // FFmpeg at hand can do.
  stream::Encoder& encoder();
  stream::FeatureProbe& ffmpegFeatures();
  // The FFmpeg slots of every live conversion.
  stream::Slots& ffmpegSlots();
  // The HLS runs.
  HlsSessions& hls();
  // Subtitle delivery and its extraction runs.
  Subtitles& subtitles();
  SubtitleSync& subtitleSync();
  OnlineSubs& onlineSubs();
  // The connect client's switch (remote access turns it; start-up and tests too).
  ConnectSwitch& connectSwitch();

 private:
  explicit Server(std::unique_ptr<ServerOwned> owned);

  std::unique_ptr<ServerOwned> owned_;
};

}  // namespace vimbrel::server
