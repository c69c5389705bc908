// The route table: every route of the program, in one place, in the order of the
// program's route list (routes.h). A route whose handler is not built yet is not
// registered; its requests fall to the page files, which answer 404 "404 page not found".
#include "server/routes.h"

#include <cstdlib>
#include <memory>

#include "http/router.h"
#include "log/log.h"
#include "server/ages/ages.h"
#include "server/ages/limits.h"
#include "server/connect/connect_client.h"
#include "server/endpoints/endpoints.h"
#include "server/features.h"
#include "server/front/gzip.h"
#include "server/history/history.h"
#include "server/hls/hls.h"
#include "server/identity/identity_proofs.h"
#include "server/library/item_access_of_libraries.h"
#include "server/library/library_api.h"
#include "server/library/refresher.h"
#include "server/front/owner.h"
#include "server/front/pagefiles.h"
#include "server/now/now.h"
#include "server/parties/parties.h"
#include "server/pictures/pictures.h"
#include "server/playback/playback.h"
#include "server/private/private_traces.h"
#include "server/recaps/recaps.h"
#include "server/server.h"
#include "server/server_owned.h"
#include "server/private/private_store.h"
#include "server/shares/shares.h"
#include "server/subtitles/subtitles.h"
#include "server/online_subs/online_subs.h"
#include "server/front/shield.h"
#include "server/viewers/viewers.h"
#include "server/wishes/wishes.h"

namespace vimbrel::server {

namespace {

using Kind = Route::Kind;

// A row holds its number, the method and path, the guard, the handler's name, the kind and the
// binder. The guard belongs to the row, not to the path: POST /api/profiles/{id} has Wrap::home,
// while DELETE on the same path has Wrap::owner. Wrap::item goes together with an itemOp binder;
// routes() adds nothing for it, so a media row bound with op would get no item lookup. The last
// three rows have no binder because routes() makes their handlers from the page files.
const Route kRoutes[] = {
    {1, "GET /api/library", Wrap::none, "handleLibrary", Kind::op, op<&LibraryApi::handleLibrary>},
    {2, "POST /api/rescan", Wrap::none, "handleRescan", Kind::op, op<&Refresher::handleRescan>},
    {3, "GET /api/media/{id}", Wrap::item, "handleInfo", Kind::op, itemOp<&LibraryApi::handleInfo>},
    {4, "POST /api/media/{id}/plan", Wrap::item, "handlePlan", Kind::op, itemOp<&Playback::handlePlan>},
    {5, "GET /api/media/{id}/file", Wrap::item, "handleFile", Kind::op, itemOp<&Playback::handleFile>},
    {6, "GET /api/media/{id}/fileinfo", Wrap::item, "handleFileInfo", Kind::op, itemOp<&LibraryApi::handleFileInfo>},
    {7, "GET /api/media/{id}/stream", Wrap::item, "handleStream", Kind::op, itemOp<&Playback::handleStream>},
    {8, "GET /api/media/{id}/subs/{n}", Wrap::item, "handleSubs", Kind::op, itemOp<&Subtitles::handleSubs>},
    {9, "POST /api/media/{id}/subtitles", Wrap::item, "handleFetchSubs", Kind::op, itemOp<&OnlineSubs::handleFetchSubs>},
    {10, "GET /api/media/{id}/thumb", Wrap::item, "handleThumb", Kind::op, itemOp<&Pictures::handleThumb>},
    {11, "POST /api/media/{id}/progress", Wrap::item, "handleProgress", Kind::op, itemOp<&Viewers::handleProgress>},
    {12, "GET /api/media/{id}/frame", Wrap::item, "handleFrame", Kind::op, itemOp<&Pictures::handleFrame>},
    {13, "GET /api/art/{name}", Wrap::none, "handleArt", Kind::op, op<&LibraryApi::handleArt>},
    {14, "GET /api/recap", Wrap::none, "handleRecap", Kind::op, op<&Recaps::handleRecap>},
    {15, "POST /api/list", Wrap::none, "handleList", Kind::op, op<&Viewers::handleList>},
    {16, "POST /api/continue", Wrap::none, "handleHide", Kind::op, op<&Viewers::handleHide>},
    {17, "GET /api/discover", Wrap::none, "handleDiscover", Kind::op, op<&Wishes::handleDiscover>},
    {18, "GET /api/discover/{kind}/{id}", Wrap::none, "handleDiscoverTitle", Kind::op, op<&Wishes::handleDiscoverTitle>},
    {19, "GET /api/wishlist", Wrap::none, "handleWishlist", Kind::op, op<&Wishes::handleWishlist>},
    {20, "POST /api/wishlist", Wrap::none, "handleWish", Kind::op, op<&Wishes::handleWish>},
    {21, "POST /api/wishlist/seen", Wrap::none, "handleWishSeen", Kind::op, op<&Wishes::handleWishSeen>},
    {22, "DELETE /api/wishlist/{kind}/{id}", Wrap::none, "handleUnwish", Kind::op, op<&Wishes::handleUnwish>},
    {23, "GET /api/addresses", Wrap::none, "handleAddresses", Kind::op, op<&Endpoints::handleAddresses>},
    {24, "POST /api/metric", Wrap::none, "handleMetric", Kind::op, op<&Endpoints::handleMetric>},
    {25, "POST /api/clienterror", Wrap::none, "handleClientError", Kind::op, op<&Endpoints::handleClientError>},
    {26, "GET /api/tvtest", Wrap::none, "handleTVTest", Kind::op, nullptr},
    {27, "GET /api/speedtest", Wrap::none, "handleSpeedTest", Kind::op, op<&Playback::handleSpeedTest>},
    {28, "GET /api/stats", Wrap::none, "handleStats", Kind::op, op<&WatchHistory::handleStats>},
    {29, "GET /api/report/preview", Wrap::home, "handleReportPreview", Kind::op, nullptr},
    {30, "POST /api/report/send", Wrap::home, "handleReportSend", Kind::op, nullptr},
    {31, "GET /api/media/{id}/hls/{rest...}", Wrap::item, "handleHLS", Kind::op, itemOp<&HlsSessions::handleHLS>},
    {32, "POST /api/party", Wrap::none, "handlePartyCreate", Kind::op, op<&PartyRooms::handlePartyCreate>},
    {33, "GET /api/party/{code}", Wrap::none, "handlePartyState", Kind::op, op<&PartyRooms::handlePartyState>},
    {34, "POST /api/party/{code}", Wrap::none, "handlePartyUpdate", Kind::op, op<&PartyRooms::handlePartyUpdate>},
    {35, "GET /api/profiles", Wrap::none, "handleProfiles", Kind::op, op<&Viewers::handleProfiles>},
    {36, "POST /api/profiles/select", Wrap::none, "handleSelectProfile", Kind::op, op<&Viewers::handleSelectProfile>},
    {37, "POST /api/profiles/look", Wrap::none, "handleSetLook", Kind::op, op<&Viewers::handleSetLook>},
    {38, "POST /api/profiles", Wrap::home, "handleCreateProfile", Kind::op, op<&Viewers::handleCreateProfile>},
    {39, "POST /api/profiles/{id}", Wrap::home, "handleUpdateProfile", Kind::op, op<&Viewers::handleUpdateProfile>},
    {40, "DELETE /api/profiles/{id}", Wrap::owner, "handleDeleteProfile", Kind::op, op<&Viewers::handleDeleteProfile>},
    {41, "POST /api/quit", Wrap::owner, "handleQuit", Kind::op, op<&Endpoints::handleQuit>},
    {42, "POST /api/pair", Wrap::none, "handlePair", Kind::op, op<&Endpoints::handlePair>},
    {43, "POST /api/pair/ticket", Wrap::none, "handleTVTicket", Kind::op, nullptr},
    {44, "POST /api/tv/approve", Wrap::none, "handleTVApprove", Kind::op, nullptr},
    {45, "GET /api/tv/inbox", Wrap::none, "handleTVInbox", Kind::op, nullptr},
    {46, "POST /api/tv/inbox/ack", Wrap::none, "handleTVInboxAck", Kind::op, nullptr},
    {47, "GET /api/screens", Wrap::none, "handleScreens", Kind::op, nullptr},
    {48, "POST /api/screens/{id}/play", Wrap::none, "handleScreenPlay", Kind::op, nullptr},
    {49, "GET /api/screens/{id}/play/{n}", Wrap::none, "handleScreenPlayState", Kind::op, nullptr},
    {50, "POST /api/update", Wrap::owner, "handleUpdate", Kind::op, nullptr},
    {51, "GET /app/{name}", Wrap::none, "handleApp", Kind::op, nullptr},
    {52, "GET /api/backup", Wrap::owner, "handleBackup", Kind::op, nullptr},
    {53, "POST /api/backup/restore", Wrap::upload, "handleRestore", Kind::op, nullptr},
    {54, "GET /api/private", Wrap::none, "handlePrivate", Kind::op, op<&PrivateTraces::handlePrivate>},
    {55, "POST /api/private/link", Wrap::none, "handlePrivateLink", Kind::op, op<&PrivateStore::handlePrivateLink>},
    {56, "POST /api/private/pass", Wrap::none, "handlePrivatePass", Kind::op, op<&PrivateStore::handlePrivatePass>},
    {57, "DELETE /api/private/phones", Wrap::owner, "handlePrivateForget", Kind::op, op<&PrivateTraces::handlePrivateForget>},
    {58, "POST /api/trakt", Wrap::owner, "handleTraktStart", Kind::op, nullptr},
    {59, "GET /api/trakt", Wrap::owner, "handleTraktStatus", Kind::op, nullptr},
    {60, "POST /api/plex", Wrap::owner, "handlePlexImport", Kind::op, nullptr},
    {61, "GET /api/setup/state", Wrap::none, "handleSetupState", Kind::op, op<&Endpoints::handleSetupState>},
    {62, "GET /api/setup", Wrap::owner, "handleSetupGet", Kind::op, nullptr},
    {63, "POST /api/setup", Wrap::owner, "handleSetupSet", Kind::op, nullptr},
    {64, "GET /api/setup/found", Wrap::owner, "handleSetupFound", Kind::op, nullptr},
    {65, "POST /api/setup/jellyfin", Wrap::owner, "handleSetupJellyfin", Kind::op, nullptr},
    {66, "POST /api/setup/folders", Wrap::owner, "handleSetupFolders", Kind::op, nullptr},
    {67, "GET /api/now", Wrap::owner, "handleNow", Kind::op, op<&NowTable::handleNow>},
    {68, "POST /api/now/stop", Wrap::owner, "handleNowStop", Kind::op, op<&NowTable::handleNowStop>},
    {69, "POST /api/lookup/forget", Wrap::owner, "handleLookupForget", Kind::op, op<&Ages::handleLookupForget>},
    {70, "GET /api/ages", Wrap::owner, "handleAges", Kind::op, op<&Ages::handleAges>},
    {71, "POST /api/ages", Wrap::owner, "handleSetAges", Kind::op, op<&Ages::handleSetAges>},
    {72, "GET /api/match", Wrap::none, "handleMatchSearch", Kind::op, op<&Ages::handleMatchSearch>},
    {73, "POST /api/match", Wrap::none, "handleMatchPick", Kind::op, op<&Ages::handleMatchPick>},
    {74, "POST /api/shares", Wrap::owner, "handleCreateShare", Kind::op, op<&Shares::handleCreateShare>},
    {75, "DELETE /api/shares/{code}", Wrap::owner, "handleDeleteShare", Kind::op, op<&Shares::handleDeleteShare>},
    {76, "DELETE /api/devices/{id}", Wrap::owner, "handleForgetDevice", Kind::op, op<&Endpoints::handleForgetDevice>},
    {77, "GET /api/identity", Wrap::none, "handleIdentity", Kind::op, op<&IdentityProofs::handleIdentity>},
    {78, "POST /api/prove", Wrap::none, "handleProve", Kind::op, op<&IdentityProofs::handleProve>},
    {79, "POST /api/friends", Wrap::owner, "handleFriendLink", Kind::op, nullptr},
    {80, "DELETE /api/friends/{id}", Wrap::owner, "handleFriendForget", Kind::op, nullptr},
    {81, "POST /api/friends/{id}/retry", Wrap::owner, "handleFriendRetry", Kind::op, nullptr},
    {82, "GET /api/config", Wrap::owner, "handleGetConfig", Kind::op, op<&Settings::handleGetConfig>},
    {83, "POST /api/config", Wrap::owner, "handleSetConfig", Kind::op, op<&Settings::handleSetConfig>},
    {84, "POST /api/connect/new", Wrap::owner, "handleConnectNew", Kind::op, op<&ConnectClient::handleConnectNew>},
    {85, "GET /api/browse", Wrap::owner, "handleBrowse", Kind::op, op<&Settings::handleBrowse>},
    {86, "/", Wrap::none, "pages", Kind::pages, nullptr},
    {87, "GET /avatars/", Wrap::none, "avatars", Kind::avatars, nullptr},
    {88, "GET /fonts/", Wrap::none, "fonts", Kind::fonts, nullptr},
};

}  // namespace

// The span points at a static array, so it stays valid for the whole run. It also lists the rows
// that routes() passes over; a reader that wants the registered ones alone has to ask built() as
// well.
std::span<const Route> routeList() { return kRoutes; }

// Turns the table into one handler: for each built row it makes the handler by kind, puts the
// row's guard around it and registers the result under the row's pattern. Each call makes a new
// router and new page files. The parts the rows work on must exist before the call, since the page
// source is dereferenced and the feature pointers are read here, not when a request comes.
http::Handler Server::routes() {
  // Shared, because the handler returned at the end is a copyable function that must keep the
  // router alive after this function has returned. The page files below are held in the same way
  // by the handlers that serve them.
  auto router = std::make_shared<http::Router>();
  // Each route table has its own page-tag cache, so listeners share no state.
  auto pages = std::make_shared<PageFiles>(*owned_->parts.web);

  // One reading of the pointers serves all rows. A part made after this line would still be null
  // in this copy, so the listeners' handlers can be built only once the parts are in place.
  const Features features = owned_->features();
  for (const Route& route : kRoutes) {
    // This test has to come before the switch on kind, which calls the binder of an op row without
    // looking whether it is null.
    if (!route.built()) continue;
    http::Handler h;
    // The kind says where the handler comes from: an op row binds a method of one of the features,
    // the other three call a method of the page files made above. Each of those three holds its
    // own reference to the same PageFiles, so they share its page-tag cache. A new kind needs a
    // case here, or its handler stays empty and is registered so.
    switch (route.kind) {
      case Kind::op:
        h = route.bind(features);
        break;
      case Kind::pages:
        h = [pages](http::Request& r, http::ResponseWriter& w) { pages->serveFiles(r, w); };
        break;
      case Kind::avatars:
        h = [pages](http::Request& r, http::ResponseWriter& w) { pages->serveAvatars(r, w); };
        break;
      case Kind::fonts:
        h = [pages](http::Request& r, http::ResponseWriter& w) { pages->serveFonts(r, w); };
        break;
    }
    // The guard takes the finished handler, so this switch follows the one on kind and comes
    // before the registration; a handler registered earlier would be reached without its guard.
    // For POST /api/quit, the binder makes the call of handleQuit, localOnly is put around it, and
    // only that pair goes to the router. A new Wrap value without a case here would leave its rows
    // with no guard at all.
    switch (route.wrap) {
      case Wrap::none:
      case Wrap::item:  // withInfo, by the row's binder
        break;
      case Wrap::home:
        h = atHome(std::move(h));
        break;
      case Wrap::owner:
        h = localOnly(std::move(h));
        break;
      case Wrap::upload:
        h = localUpload(std::move(h));
        break;
    }
    if (auto ok = router->handle(route.pattern, std::move(h)); !ok) {
      // The table is fixed at build time: a bad pattern is a programming error.
      log::logf("route table: %v", ok.error());
      // Going on would leave the table short of a route: its requests would fall to the page files
      // and get a 404, with one log line as the only sign of the cause.
      std::abort();
    }
  }
  // The router is reachable only through this handler from here on, so no route is added once
  // requests are being served.
  return [router](http::Request& r, http::ResponseWriter& w) { router->serve(r, w); };
}

// Lends the parts to the binders as plain pointers; ServerOwned keeps the ownership, so it has to
// outlive every handler made from them. A part that has not been made gives a null pointer. The
// item sources are stricter: access and parts.friendItems are dereferenced here and must be set
// before the call.
Features ServerOwned::features() {
  // The values are matched by position, so a new part goes in the place that its member has in the
  // declaration of Features.
  return Features{{history.get(), recaps.get(), endpoints.get(), settings.get(), ages.get(),
                   wishes.get(), viewers.get(), libraryApi.get(), refresher.get(), playback.get(), now.get(),
                   pictures.get(), hls.get(), subtitles.get(), parties.get(), shares.get(), onlineSubs.get(),
                   privateTraces.get(), privateStore.get(), connect.get(), identity.get()},
                  ItemSources{*access, *parts.friendItems, nowPlaying()}};
}

// The innermost call is the last a request reaches. DELETE /api/profiles/7 passes gzip, the
// shield, the limits and the router, then the row's own localOnly, and at last
// handleDeleteProfile. Since these layers surround the whole router, they apply to page files and
// to paths with no route too, and an answer written by the shield or the limits still goes out
// through the gzip layer. Each call builds a separate chain, and viewers and ages must already
// exist, as both are dereferenced here.
http::Handler Server::handler() { return withGzip(shield(withLimits(*owned_->viewers, *owned_->ages, routes()))); }

}  // namespace vimbrel::server
