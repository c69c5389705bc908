// What the server owns, private to the composition root (server.cpp, settings_links.cpp,
// refresh_parts.cpp, private_parts.cpp, home_parts.cpp, routes.cpp): every store and feature in the order they are made,
// and the functions that make each over the ones before it. Members go in the reverse of
// their order here, after the destructor has stopped every background run; so a part is
// declared after the parts it holds references to.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "meta/lookup_rules.h"
#include "server/server.h"
#include "stream/convert.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "stream/slots.h"

namespace vimbrel::server {

struct Features;
class Certifications;
class ConnectClient;
class ConnectTickets;
class DiscoverySource;
class Endpoints;
class HlsSessions;
class HomeListeners;
class IdentityProofs;
class ImdbRatings;
class Intros;
class ItemAccessOfLibraries;
class LibraryApi;
class Later;
class MatchFollowUp;
class NowTable;
class PartyRooms;
class PrivateStore;
class OnlineSubs;
class Pictures;
class PrivateTraces;
class Shares;
class Playback;
class ProfileHides;
class StoreMetaRecords;
class StoredDeviceProfiles;
class Subtitles;
class SubtitleSync;
class TitleRecords;
class ToolsFetcher;
class ToolsTurns;
class Watching;

struct ServerOwned {
  // Makes every part over the data folder (none: in memory only, for route tests) with
  // the configuration its libraries start from.
  ServerOwned(ServerParts parts, const std::string& dataDir, const Config& cfg);
  // Stops the watchers and background runs, and writes what the timed flush did not.
  ~ServerOwned();
  ServerOwned(const ServerOwned&) = delete;
  ServerOwned& operator=(const ServerOwned&) = delete;

  // The features the route table binds its rows to (routes.cpp).
  Features features();
  // The private items' positions (the item answer and the private library's moves read
  // them too) and now playing, which the viewers tell the positions and the item routes
  // the viewings: the tests' stand-ins, else the server's private store and table.
  PrivatePositions& privatePositions();
  NowPlaying& nowPlaying();

  ServerParts parts;
  std::string dataDir;
  std::string subCP = "CP1255";
  int port = 0;

  // The private folders as the settings and the refresh see them: the test's stand-in
  // (ServerParts::privateFolders), else the server's private traces, found when called
  // (they are made last), with the linked phones and what the traces reach of the
  // viewers, the watched history and the metadata store (private_parts.cpp).
  struct PrivateParts;
  std::shared_ptr<PrivateParts> privateParts;
  void makePrivateParts();
  PrivateFolders& privateFolders();

  // The connect client (connect.json, identity.key) and the share tickets over it, made
  // first: the settings show the client and the share invites publish tickets. The
  // tickets' upkeep finds the share invites when it runs (they are made later).
  struct ConnectParts;
  std::unique_ptr<ConnectParts> connectParts;
  std::unique_ptr<ConnectClient> connect;
  std::unique_ptr<ConnectTickets> tickets;
  void makeConnect();

  // The home-network listeners, made before the settings, which switch them and show
  // their addresses, unless a test gives its own (ServerParts::homeNetwork). create hands
  // them the port and the guarded route table and switches them on when "lan" is; the
  // destructor switches them off before anything they serve goes (home_parts.cpp).
  std::unique_ptr<HomeListeners> lan;
  void makeLan();
  void startLan(http::Handler guarded);

  // The settings, and what a settings change does to this server's stores, libraries and
  // background runs, and reads of its device store (settings_links.cpp); create hands
  // the settings the data folder's configuration.
  struct SettingsLinks;
  std::shared_ptr<SettingsLinks> settingsLinks;
  std::unique_ptr<Settings> settings;
  void makeSettings();

  // What the data folder's libraries tell of each scan, followed by the features made
  // after them (found when called; the libraries scan only once the server is whole):
  // renamed and moved files keep their positions, and films named anew by a newer
  // file-name reader keep what was kept under their old title keys. A server without a
  // data folder follows nothing.
  struct MainChanges final : media::LibraryChanges {
    explicit MainChanges(ServerOwned& owner) : o(owner) {}
    void moved(const media::Moves& moves) override;
    void renamed(const std::vector<media::Renamed>& renamed) override { o.moveTitleKeysOf(renamed); }
    ServerOwned& o;
  };
  struct PrivateChanges final : media::LibraryChanges {
    explicit PrivateChanges(ServerOwned& owner) : o(owner) {}
    void moved(const media::Moves& moves) override;
    void renamed(const std::vector<media::Renamed>& renamed) override { o.moveTitleKeysOf(renamed); }
    ServerOwned& o;
  };
  void moveTitleKeysOf(const std::vector<media::Renamed>& renamed);
  MainChanges mainChanges{*this};
  PrivateChanges privateChanges{*this};

  // The video encoder and the tool's features, each learnt once over
  // ServerParts::ffmpegTests (ownTests when the test gave none).
  std::unique_ptr<stream::TestRuns> ownTests;
  std::unique_ptr<stream::Encoder> encoder;
  std::unique_ptr<stream::FeatureProbe> ffmpegFeatures;
  // The FFmpeg slots every live conversion takes (streams, HLS runs, relayed conversions).
  stream::Slots ffmpegSlots;
  // The queue of the cached conversions (thumbnails, seek frames, artwork sizes,
  // subtitle files) and of the server's own analysis runs (the subtitle timing check's
  // loudness, the intro detection's fingerprints).
  stream::Conversions conversions;

  // The metadata component's lookup rules: the file-name reader's folder titles, and the
  // age rules' lookup switch, found when asked (the age rules are made over the metadata
  // component; until they are, every title may be looked up).
  struct NamedFolders final : meta::FolderTitles {
    meta::FolderTitleResult folderTitle(const std::string& folder) const override;
  };
  struct AgesLookupGate final : meta::LookupGate {
    explicit AgesLookupGate(const ServerOwned& owner) : o(owner) {}
    bool lookupAllowed(std::string_view key) const override;
    const ServerOwned& o;
  };
  NamedFolders namedFolders;
  AgesLookupGate agesLookupGate{*this};

  std::unique_ptr<devices::Store> devices;
  // Each paired device's last profile, kept in the device store for the age rules.
  std::unique_ptr<StoredDeviceProfiles> deviceProfiles;
  // The main library (the media folders without the private ones), the private one and
  // the metadata component (none without a data folder).
  std::unique_ptr<media::Library> lib;
  std::unique_ptr<media::Library> priv;
  std::unique_ptr<meta::Metadata> meta;
  // The phones linked to the private folders, their passes and the private items'
  // positions (private.json; in memory without a data folder), over the private library.
  std::unique_ptr<PrivateStore> privateStore;
  void makePrivateStore();
  // Who may use which item of the libraries above, over ServerParts::ageGate and
  // ServerParts::privatePass: every feature's ItemAccess and the item routes' OwnItems.
  std::unique_ptr<ItemAccessOfLibraries> access;

  // Discovery and the wish list; storeDiscovery is the metadata store's side when no
  // stand-in was given. makeWishes also puts the list behind the library answer's shelf
  // where the test left it unset.
  std::unique_ptr<DiscoverySource> storeDiscovery;
  std::unique_ptr<Wishes> wishes;
  void makeWishes();

  // The library API, over the libraries, the viewers, the settings, the age gate, the
  // wish list's pictures and ServerParts::library; storeRecords and imdbRatings are what
  // it shows of the metadata store and the IMDb ratings when no stand-in was given.
  std::unique_ptr<StoreMetaRecords> storeRecords;
  // The tools download (tools/tools_fetcher.h) into the data folder's "tools", over the
  // refresher's tools-ready latch and the server's tasks; none without a data folder.
  // Start-up runs it in a task when the tools are missing.
  std::unique_ptr<ToolsTurns> toolsTurns;
  std::unique_ptr<ToolsFetcher> toolsFetcher;
  void makeTools();
  std::unique_ptr<ImdbRatings> imdbRatings;
  std::unique_ptr<LibraryApi> libraryApi;
  void makeLibrary();
  // The IMDb ratings (imdb.json); the refresh's rating step and the library answer read it.
  std::shared_ptr<imdb::Store> ratings;

  // The watched history and the viewing statistics, with the real parts it reads where
  // ServerParts gives none (a server task for the timed flush, the age rules, the
  // metadata store's records).
  std::unique_ptr<Later> tasksLater;
  std::unique_ptr<ProfileHides> ageHides;
  std::unique_ptr<TitleRecords> metaTitles;
  std::unique_ptr<WatchHistory> history;
  void makeHistory();

  // The server's tasks (watching.h); the destructor ends them first.
  std::unique_ptr<Watching> watching;

  // The subtitle timing check (subsync.json), over the subtitle delivery made later
  // (found when a pass reads a track): the refresh's last pass and every subtitle
  // answer's stored shift, unless a test stands in for either (refresh_parts.cpp).
  struct OwnSubtitleText;
  std::shared_ptr<OwnSubtitleText> ownSubtitleText;
  struct OwnDownloadedSubtitles;
  std::shared_ptr<OwnDownloadedSubtitles> ownDownloadedSubtitles;
  std::unique_ptr<SubtitleSync> subtitleSync;
  void makeSubtitleSync();
  // Intro, credits and recap detection over intros.json and fp/ of the data folder, the
  // main library and the FFmpeg slots; none without a data folder. makeIntros puts it
  // behind the refresh's step and the library answer's ranges where the test left them
  // unset.
  std::unique_ptr<Intros> intros;
  void makeIntros();

  // The parts the refresh's steps belong to, each chosen once (refresh_parts.cpp), then
  // the refresh runs and the folder watchers over them, and the manual match's follow-ups.
  struct RefreshParts;
  std::shared_ptr<RefreshParts> refreshParts;
  std::unique_ptr<Refresher> refresher;
  void makeRefresher();

  // What the age rules read of the metadata store (none without one), the manual match's
  // follow-ups in the refresh's steps, and the feature over them.
  std::unique_ptr<Certifications> certs;
  std::unique_ptr<MatchFollowUp> followUp;
  std::unique_ptr<Ages> ages;
  void makeAges();

  // The online subtitles, over the age rules' lookup switch, the item access, the viewers,
  // the IMDb ids (the test's, else the metadata store's) and the item records (the
  // library API's, found when asked: it is made later); its subtitle lists are every
  // feature's where the test gave none. The providers are the three services at their
  // addresses with the program's keys.
  struct SubParts;
  std::unique_ptr<SubParts> subParts;
  std::unique_ptr<OnlineSubs> onlineSubs;
  void makeOnlineSubs();

  // The HLS runs, over the FFmpeg slots, the encoder, the tool's features and the data
  // folder's "hls"; now playing stops a viewer's runs, the destructor every run.
  std::unique_ptr<HlsSessions> hls;
  void makeHls();

  // Now playing's table, over the adapters that find the viewers' profile names and the
  // metadata titles when asked (both are made after it), the server's tasks and the HLS
  // runs; the viewers and the item routes tell it what is watched.
  struct NowParts;
  std::unique_ptr<NowParts> nowParts;
  std::unique_ptr<NowTable> now;
  void makeNow();

  // What the viewers reach of the features made after them, then the viewers.
  struct ViewerParts;
  std::unique_ptr<ViewerParts> viewerParts;
  std::unique_ptr<Viewers> viewers;
  void makeViewers();

  // The features over the stores in place now.
  std::unique_ptr<Recaps> recaps;
  std::unique_ptr<Endpoints> endpoints;
  std::unique_ptr<Playback> playback;
  std::unique_ptr<Pictures> pictures;
  std::unique_ptr<Subtitles> subtitles;
  // The watch parties' rooms, over the item access and the friends' titles.
  std::unique_ptr<PartyRooms> parties;
  // The share invites (shares.json), over the settings' folders and the share tickets;
  // pairing uses an invite through them and the settings answer lists them.
  std::unique_ptr<Shares> shares;
  void makeFeatures();
  // GET /api/identity and POST /api/prove, over the connect client's identity key and the
  // device store's proof keys (home_parts.cpp).
  struct IdentityParts;
  std::shared_ptr<IdentityParts> identityParts;
  std::unique_ptr<IdentityProofs> identity;
  void makeIdentity();

  // The private library's list, its rescans and the removal of its items' traces, over
  // the libraries, the settings, the private positions, the linked phones and the
  // viewing traces of privateParts.
  std::unique_ptr<PrivateTraces> privateTraces;
  void makePrivate();
};

}  // namespace vimbrel::server
