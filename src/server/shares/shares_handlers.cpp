// POST /api/shares and DELETE /api/shares/{code}: both for the owner at the server
// computer only (the route table's owner wrapper).
#include <chrono>
#include <limits>
#include <optional>

#include <boost/json.hpp>

#include "base/text.h"
#include "server/answers.h"
#include "server/settings/folders.h"
#include "server/shares/shares.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kBodyCap = 16384;
constexpr std::size_t kMaxName = 60;
constexpr int kDefaultScreens = 2;
constexpr int kMaxScreens = 6;
constexpr auto kTicketTime = std::chrono::seconds(20);
constexpr int kMaxDraws = 64;  // a share code that keeps equalling our own: the client is broken

constexpr std::string_view kBadRequest = "bad request";
constexpr std::string_view kNeedName = "Give the share a name, so you know later who it is for.";
constexpr std::string_view kNotMediaFolder = "That folder is not one of the media folders.";
constexpr std::string_view kBadScreens = "Screens must be from 1 to 6.";
constexpr std::string_view kNeedFolders = "Choose which folders to share with a friend's server.";
constexpr std::string_view kHoldsPrivate = "A folder that is, or holds, a private folder cannot be shared.";
constexpr std::string_view kNeedConnect =
    "Sharing with a friend's server needs Remote access with a connect code. Switch Remote access on in Settings "
    "and wait for the code to appear.";
constexpr std::string_view kNoLookup = "The lookup service could not be reached. Try again in a moment.";

struct CreateBody {
  std::string name;
  std::vector<std::string> folders;
  std::int64_t kbps = 0;
  std::string kind;
  std::int64_t screens = 0;  // 0 (or absent): the default
  bool downloads = false;
};

// Unknown keys are ignored; anything but an object, or a value of the wrong type, fails.
bool decodeCreateBody(std::string_view text, CreateBody& body) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return false;
  json::Reader r(*parsed);
  r.field("name", body.name);
  r.field("folders", body.folders);
  r.field("kbps", body.kbps);
  r.field("kind", body.kind);
  r.field("screens", body.screens);
  r.field("downloads", body.downloads);
  return r.ok();
}

// A name is for the owner's list and the guest device's name: well-formed UTF-8 without
// control characters (C0, DEL and the C1 ones, U+0080 to U+009F, which some terminals and
// logs still act on).
bool plainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  while (!name.empty()) {
    const std::size_t len = text::utf8Length(name);
    if (len == 0) return false;
    const char32_t c = text::utf8Value(name, len);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    name.remove_prefix(len);
  }
  return true;
}

struct Created {
  std::string code;
  std::optional<std::string> shareCode;
};
template <class F>
void fields(F& f, Created& x) {
  f("code", x.code);
  f.omitEmpty("shareCode", x.shareCode);
}

}  // namespace

void Shares::handleCreateShare(http::Request& r, http::ResponseWriter& w) {
  auto text = r.readBody(kBodyCap);
  CreateBody body;
  if (!text || !decodeCreateBody(*text, body) || body.kbps < 0 || body.kbps > std::numeric_limits<int>::max()) {
    return http::writeError(w, 400, kBadRequest);
  }
  Invite invite;
  invite.name = std::string(text::trim(body.name, text::kWhiteSpace));
  if (!plainName(invite.name)) return http::writeError(w, 400, kNeedName);

  // Each folder is one of the media folders, stored as the settings spell it.
  const Config cfg = config_.config();
  for (const std::string& sent : body.folders) {
    if (keepMediaFolders({sent}, cfg.mediaDirs()).empty()) return http::writeError(w, 400, kNotMediaFolder);
  }
  invite.folders = keepMediaFolders(body.folders, cfg.mediaDirs());
  if (!body.kind.empty() && body.kind != kServerKind) return http::writeError(w, 400, kBadRequest);
  invite.kbps = static_cast<int>(body.kbps);
  invite.kind = body.kind;

  std::string address;
  if (invite.kind == kServerKind) {
    const std::int64_t screens = body.screens == 0 ? kDefaultScreens : body.screens;
    if (screens < 1 || screens > kMaxScreens) return http::writeError(w, 400, kBadScreens);
    if (invite.folders.empty()) return http::writeError(w, 400, kNeedFolders);
    for (const std::string& folder : invite.folders) {
      for (const std::string& priv : cfg.PrivateDirs) {
        if (folderOverlap(folder, priv)) return http::writeError(w, 400, kHoldsPrivate);
      }
    }
    address = tickets_.ticketAddress();
    if (!tickets_.readyCode() || address.empty()) return http::writeError(w, 409, kNeedConnect);
    invite.screens = static_cast<int>(screens);
    invite.downloads = body.downloads;
  }

  const std::string code = newCode_();
  invite.created = clock_.unixSeconds();
  Created answer{.code = code, .shareCode = std::nullopt};
  if (invite.kind == kServerKind) {
    // The ticket is published before the share lock is taken: a slow service holds no
    // other request up.
    const std::optional<std::string> own = tickets_.readyCode();
    std::string share = tickets_.newConnectCode();
    for (int draw = 0; own && share == *own && draw < kMaxDraws; ++draw) share = tickets_.newConnectCode();
    if (share.empty() || (own && share == *own)) return http::writeError(w, 502, kNoLookup);
    invite.ticket = share;
    invite.ticketAddr = address;
    if (!tickets_.putTicket(share, address, code, kTicketTime)) return http::writeError(w, 502, kNoLookup);
    answer.shareCode = shownShareCode(share);
  }
  {
    MutexLock lock(mu_);
    storeLocked(code, std::move(invite));
  }
  writeJSON(w, answer);
}

void Shares::handleDeleteShare(http::Request& r, http::ResponseWriter& w) {
  std::string ticket;
  {
    MutexLock lock(mu_);
    ticket = dropLocked(r.pathValue("code"));
  }
  // Devices already paired with the invite stay paired: they are forgotten as devices.
  if (!ticket.empty()) tickets_.forgetLater(ticket);
  w.writeHeader(204);
}

}  // namespace vimbrel::server
