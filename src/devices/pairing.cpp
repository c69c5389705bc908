/*
 * Decides pairing requests and hands a new device its token, as JSON and as a cookie. Store::pair
 * decodes the body, holds mu_ while pairLocked decides, and writes the answer after letting go.
 * pairLocked checks the group and address locks, then accepts a ticket, an invite, a home-network
 * caller or the displayed code, in that order. Wrong tries feed both a per-address record and a
 * group count. The ticket path differs: its handler gets the response writer and runs under the
 * lock.
 */
#include <algorithm>
#include <boost/json.hpp>

#include "base/text.h"
#include "devices/store.h"
#include "http/ip.h"

namespace vimbrel::devices {

namespace {

constexpr std::int64_t kAddressLock = 60;  // an address after its fifth wrong try
constexpr int kFailsToLock = 5;
constexpr std::int64_t kIdleTries = 60;  // a tries record that may make room
constexpr std::size_t kMaxName = 60;

constexpr std::string_view kBadRequest = "bad request";
constexpr std::string_view kGroupLocked = "Too many wrong codes. Try again later.";
constexpr std::string_view kAddressLocked = "Too many wrong codes. Wait a minute and try again.";
constexpr std::string_view kBadInvite = "This share link was already used, or has expired. Ask for a new one.";
constexpr std::string_view kWrongCode = "That is not the code shown in Vimbrel Settings on the computer.";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64 with padding that decodes to exactly 32 bytes: 43 characters of the
// alphabet and one "=".
bool isKey32(std::string_view b64) {
  // Length and padding fix the decoded size: 44 / 4 * 3 - 1 = 32. A second "=" fails the alphabet
  // test.
  if (b64.size() != 44 || b64.back() != '=') return false;
  return std::all_of(b64.begin(), b64.end() - 1, isBase64Char);
}

struct Answer {
  std::string token;
  std::optional<std::string> connect;
};

template <class F>
void fields(F& f, Answer& x) {
  f("token", x.token);
  f.omitEmpty("connect", x.connect);
}

}  // namespace

struct Store::PairBody {
  std::string code;
  std::string name;
  std::string invite;
  bool home = false;
  bool server = false;
  std::string pub;
  std::string ticket;
  std::string proof;
};

namespace {

// Unknown keys are ignored; anything but an object, or a value of the wrong type, fails.
bool decodePairBody(std::string_view text, auto& body) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return false;
  json::Reader r(*parsed);
  r.field("code", body.code);
  r.field("name", body.name);
  r.field("invite", body.invite);
  r.field("home", body.home);
  r.field("server", body.server);
  r.field("pub", body.pub);
  r.field("ticket", body.ticket);
  r.field("proof", body.proof);
  return r.ok();
}

}  // namespace

// Max-Age is 3650 days. Secure is added only under TLS, since a browser would not send such a
// cookie back over plain HTTP. The token goes in unescaped, so it must not contain ";".
void setDeviceCookie(http::ResponseWriter& w, std::string_view token, bool tls) {
  std::string cookie = "vimbrel_device=";
  cookie.append(token).append("; Path=/; Max-Age=315360000; HttpOnly; SameSite=Lax");
  if (tls) cookie.append("; Secure");
  w.header().add("Set-Cookie", cookie);
}

std::string cleanName(std::string_view name) {
  name = text::trim(name, text::kWhiteSpace);
  // The second trim removes a blank that the cut may have left at the end.
  if (name.size() > kMaxName) name = text::trim(text::cutUtf8(name, kMaxName), text::kWhiteSpace);
  if (name.empty()) return "Device";
  return std::string(name);
}

// The result points into tries_ or at the caller's `unstored`, which must therefore outlive it;
// mu_ must stay held while it is used.
Store::Tries* Store::triesOfLocked(const std::string& address, Tries& unstored) {
  const std::int64_t now = now_();
  if (auto it = tries_.find(address); it != tries_.end()) {
    it->second.last = now;
    return &it->second;
  }
  if (tries_.size() >= kTriesTable) {
    // Records still under a lock stay, or filling the table with new addresses would lift locks
    // early.
    std::erase_if(tries_, [now](const auto& e) { return now - e.second.last > kIdleTries && now >= e.second.locked; });
  }
  if (tries_.size() >= kTriesTable) {
    // A full table of busy addresses: the newcomer is refused as if it were locked, and
    // it takes no room.
    unstored = Tries{0, now + kAddressLock, now};
    return &unstored;
  }
  Tries& t = tries_[address];
  t.last = now;
  return &t;
}

void Store::wrongLocked(Tries& t, bool outside) {
  const std::int64_t now = now_();
  // The count restarts with the lock: a fifth wrong try at 1000 refuses the address until 1060,
  // and then five more are allowed.
  if (++t.fails >= kFailsToLock) {
    t.fails = 0;
    t.locked = now + kAddressLock;
  }
  // The code may have been half walked through: the settings page shows a new one.
  if ((outside ? outside_ : home_).wrong(now)) code_.clear();
}

// True means `out` holds the answer, refusals included; false means the ticket handler was given
// the response to write.
bool Store::pairLocked(const PairCall& call, const PairBody& body, http::ResponseWriter& w, PairAnswer& out) {
  auto refuse = [&out](int status, std::string_view sentence) {
    out.status = status;
    out.text = std::string(sentence);
    return true;
  };
  const std::int64_t now = now_();
  // The group comes first, so a caller refused here takes no room in the address table.
  if ((call.outside ? outside_ : home_).locked(now)) return refuse(429, kGroupLocked);
  Tries unstored;
  Tries& tries = *triesOfLocked(call.remoteHost, unstored);
  if (now < tries.locked) return refuse(429, kAddressLocked);

  if (!body.ticket.empty()) {
    if (!parts_.pairByTicket) return refuse(404, "not found");
    TicketCall ticket{body.ticket, body.proof, body.name, call.outside, call.tls, {}, {}};
    // Both callbacks refer to locals of this call and need mu_, so they may run only while
    // pairByTicket does.
    ticket.wrong = [this, &tries, outside = call.outside]() REQUIRES(mu_) { wrongLocked(tries, outside); };
    ticket.addDevice = [this, &w, tls = call.tls](PairedDevice d) REQUIRES(mu_) {
      std::string token = addLocked(std::move(d));
      setDeviceCookie(w, token, tls);
      return token;
    };
    parts_.pairByTicket(w, ticket);
    return false;
  }

  std::optional<Invite> invite;
  if (!body.invite.empty()) {
    std::optional<Invite> peeked;
    if (parts_.peekInvite) peeked = parts_.peekInvite(body.invite);
    // Looking first lets a request of the wrong kind be refused without using up the invite; the
    // key check below also precedes the taking for that reason.
    if (peeked && (peeked->kind == "server") != body.server) {
      wrongLocked(tries, call.outside);
      return refuse(403, kBadInvite);
    }
    if (body.server && !isKey32(body.pub)) return refuse(400, kBadRequest);
    if (parts_.takeInvite) invite = parts_.takeInvite(body.invite);
    // The invite taken must be of the kind the caller asked for even when the look
    // without using it found nothing; otherwise an unchecked key could be stored.
    if (!invite || (invite->kind == "server") != body.server) {
      wrongLocked(tries, call.outside);
      return refuse(403, kBadInvite);
    }
  }
  const bool guest = invite.has_value();
  const bool serverInvite = guest && invite->kind == "server";

  std::string code;
  // Blanks are dropped from the typed code, so "123 456" matches "123456".
  std::copy_if(body.code.begin(), body.code.end(), std::back_inserter(code), [](char c) { return !isSpace(c); });
  const bool home = body.home && !call.pairingOn && !call.outside && http::homeAddress(http::parseIP(call.remoteHost));
  if (!guest && !home) {
    // The emptiness test is essential: sameSecret calls two empty strings equal, so an empty code
    // would pass while none is on show.
    const bool right = !code_.empty() && now <= until_ && sameSecret(code, code_);
    if (!right) {
      wrongLocked(tries, call.outside);
      return refuse(403, kWrongCode);
    }
    // A right code works once, and it clears the address's count but not the group's.
    tries.fails = 0;
    code_.clear();
  }

  PairedDevice d;
  d.name = guest ? invite->name : cleanName(body.name);
  d.added = now;
  d.guest = guest;
  if (guest) {
    d.folders = invite->folders;
    d.kbps = invite->kbps;
  }
  if (serverInvite) {
    d.server = true;
    d.screens = invite->screens;
    d.downloads = invite->downloads;
    // The key was checked above: body.server matches the invite's kind by now.
    d.pub = body.pub;
  }
  Answer answer;
  answer.token = addLocked(std::move(d));
  if (serverInvite && parts_.readyCode) {
    // Having no connect code is no failure; the pairing stands and the key is left out of the
    // JSON.
    if (auto connect = parts_.readyCode(); connect && !connect->empty()) answer.connect = std::move(*connect);
  }
  auto text = json::encode(answer);
  if (!text) return refuse(500, "cannot encode");
  out.status = 200;
  out.text = std::move(*text) + "\n";
  // Moved only after encoding, which reads the token; pair still needs it for the cookie.
  out.token = std::move(answer.token);
  return true;
}

void Store::pair(const PairCall& call, http::ResponseWriter& w) {
  PairBody body;
  // A malformed body is refused before any lock or count, so it is not a wrong try.
  if (call.bodyTooLarge || !decodePairBody(call.body, body)) {
    http::writeError(w, 400, kBadRequest);
    return;
  }
  PairAnswer answer;
  {
    // The scope ends before the answer is written below, so a slow client there does not hold up
    // other users of mu_.
    MutexLock lock(mu_);
    if (!pairLocked(call, body, w, answer)) return;
  }
  if (answer.status != 200) {
    http::writeError(w, answer.status, answer.text);
    return;
  }
  // Headers must be complete before writeHeader sends them.
  setDeviceCookie(w, answer.token, call.tls);
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  (void)w.write(answer.text);
}

}  // namespace vimbrel::devices
