// The profile routes: the list, choosing a profile (a session, after the PIN check), and
// making, changing and deleting profiles. Every change is written before it is answered:
// when profiles.json or userdata.json cannot be written, memory is put back as it was and
// the answer is 500, so that no caller is told of a change that a restart would undo.
#include <algorithm>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "http/response.h"
#include "log/log.h"
#include "profiles/pin.h"
#include "server/ages/limits.h"
#include "server/front/owner.h"
#include "server/viewers/handover.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kBodyCap = 4096;
constexpr std::size_t kLookCap = 1024;  // a look is three short words
constexpr std::size_t kMaxAddresses = 1000;  // callers' records (an address and the profile it tries)

const std::string_view kNotSaved = "could not save the profiles";
const std::string_view kLimited = "A profile with a limit cannot change profiles.";
const std::string_view kTooMany = "Too many wrong PINs. Try again in a minute.";

// A profile request's members; an absent one (or null) changes nothing.
struct ProfileRequest {
  std::optional<std::string> name, color, avatar, pin, level;
};

template <class F>
void fields(F& f, ProfileRequest& x) {
  f("name", x.name);
  f("color", x.color);
  f("avatar", x.avatar);
  f("pin", x.pin);
  f("level", x.level);
}

struct SelectRequest {
  std::string id, pin;
};

template <class F>
void fields(F& f, SelectRequest& x) {
  f("id", x.id);
  f("pin", x.pin);
}

// A profile as the page sees it: never its PIN's salt or hash.
struct View {
  const profiles::Profile* p;
};

// Explicit: an answer only, written from the stored profile with whether it has a PIN.
void toJson(json::Writer& w, const View& v) {
  w.beginObject();
  w.field("id", v.p->ID);
  w.field("name", v.p->Name);
  w.field("color", v.p->Color);
  w.fieldOmitEmpty("avatar", v.p->Avatar);
  w.field("hasPin", v.p->hasPIN());
  w.fieldOmitEmpty("level", v.p->Level);
  w.endObject();
}

struct ProfilesAnswer {
  const profiles::ProfileFile* f;
  std::string current;
};

// Explicit: an answer only, with the chosen profile's look when it has one.
void toJson(json::Writer& w, const ProfilesAnswer& a) {
  w.beginObject();
  w.key("profiles");
  w.beginArray();
  for (const auto& p : a.f->profiles) w.value(View{&p});
  w.endArray();
  w.field("current", a.current);
  if (const profiles::Profile* p = a.current.empty() ? nullptr : a.f->find(a.current)) {
    if (!p->Look.empty() && json::parse(p->Look)) {
      w.key("look");
      w.raw(p->Look);
    }
  }
  w.endObject();
}

// A profile's subtitle look: the colour of the text, its background and its height; each
// may be empty, and an empty one is left out.
struct SubLook {
  std::string color, bg, pos;

  bool empty() const { return color.empty() && bg.empty() && pos.empty(); }
  // Values the players do not know become empty rather than refused.
  void clean() {
    auto keep = [](std::string& v, std::initializer_list<std::string_view> allowed) {
      if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) v.clear();
    };
    keep(color, {"white", "yellow", "grey"});
    keep(bg, {"none", "shade", "box"});
    keep(pos, {"bottom", "raised"});
  }
};

template <class F>
void fields(F& f, SubLook& x) {
  f.omitEmpty("color", x.color);
  f.omitEmpty("bg", x.bg);
  f.omitEmpty("pos", x.pos);
}

struct SelectAnswer {
  std::string token, id, name, color, level;
};

template <class F>
void fields(F& f, SelectAnswer& x) {
  f("token", x.token);
  f("id", x.id);
  f("name", x.name);
  f("color", x.color);
  f("level", x.level);
}

// Reads a JSON body through the cap. Text that is not UTF-8 is refused with the rest of
// the bad JSON rather than stored as replacement characters in a name.
template <class T>
bool readBody(http::Request& r, T& out) {
  auto body = r.readBody(kBodyCap);
  return body && text::validUtf8(*body) && json::decode(*body, out);
}

// The answer, encoded while the viewers' lock is held and written once it is not, so a
// slow client never holds up the other requests.
std::string encodeAnswer(const profiles::ProfileFile& f, std::string current) {
  auto text = json::encode(ProfilesAnswer{&f, std::move(current)});
  return text ? *text + "\n" : std::string();
}

void writeEncoded(http::ResponseWriter& w, const std::string& text) {
  if (text.empty()) {
    http::writeError(w, 500, "cannot encode");
    return;
  }
  w.header().set("Content-Type", "application/json");
  (void)w.write(text);
}

// The body of a create or update, checked; nothing (and the refusal written) when it
// is refused.
std::optional<ProfileRequest> readProfileRequest(http::Request& r, http::ResponseWriter& w) {
  ProfileRequest q;
  if (!readBody(r, q)) {
    http::writeError(w, 400, "bad request");
    return std::nullopt;
  }
  if (q.name) {
    auto name = profiles::cleanName(*q.name);
    if (!name) {
      http::writeError(w, 400, "A profile name has 1 to 24 characters.");
      return std::nullopt;
    }
    q.name = std::move(*name);
  }
  if (q.color && !profiles::validColor(*q.color)) q.color.reset();
  if (q.avatar && !profiles::validAvatar(*q.avatar)) q.avatar.reset();
  if (q.pin && !q.pin->empty() && !profiles::validPIN(*q.pin)) {
    http::writeError(w, 400, "A PIN has 4 to 8 digits.");
    return std::nullopt;
  }
  if (q.level && !q.level->empty() && *q.level != "kids" && *q.level != "teens") {
    http::writeError(w, 400, "bad level");
    return std::nullopt;
  }
  return q;
}

// The PIN of a request, sealed before the viewers' lock is taken (hashing is slow).
// False when sealing failed, which only a broken crypto library can cause.
bool sealRequested(const std::optional<std::string>& pin, std::optional<profiles::SealedPIN>& out) {
  if (!pin) return true;
  out = profiles::sealPIN(*pin);
  return out.has_value();
}

// A new profile of `f` as the request asks: a fresh ID, the next palette colour when it
// names none, and the strictest level there is unless the caller may choose.
profiles::Profile newProfile(const profiles::ProfileFile& f, const ProfileRequest& q,
                             const std::optional<profiles::SealedPIN>& sealed, bool mayChooseLevel) {
  profiles::Profile p;
  do {
    p.ID = profiles::randomHex(6);
  } while (f.find(p.ID) != nullptr);
  p.Name = *q.name;
  p.Color = q.color ? *q.color : std::string(profiles::kPalette[f.profiles.size() % profiles::kPalette.size()]);
  if (q.avatar) p.Avatar = *q.avatar;
  if (sealed) {
    p.Salt = sealed->salt;
    p.Hash = sealed->hash;
  }
  const std::string strictest = strictestLevel(f);
  if (!strictest.empty() && !mayChooseLevel) {
    p.Level = strictest;
  } else if (q.level) {
    p.Level = *q.level;
  }
  return p;
}

}  // namespace

void Viewers::handleProfiles(http::Request& r, http::ResponseWriter& w) {
  // profileOf takes the viewers' lock itself.
  auto [id, ok] = profileOf(r);
  std::string text;
  {
    MutexLock lock(mu_);
    text = encodeAnswer(profiles_, ok ? id : "");
  }
  writeEncoded(w, text);
}

void Viewers::handleSelectProfile(http::Request& r, http::ResponseWriter& w) {
  SelectRequest q;
  if (!readBody(r, q)) {
    http::writeError(w, 400, "bad request");
    return;
  }
  // The caller's record for the profile it tries: a right PIN for another profile (its
  // own) does not clear it.
  const std::string addr = addressKey(r.remoteHost(), q.id);
  PinGuess guess;
  if (!countGuess(q.id, addr, guess, w)) return;
  const bool right = guess.checked && profiles::checkPIN(q.pin, guess.salt, guess.hash);
  const std::optional<std::string> text = openSession(q.id, addr, guess, right, w);
  if (!text) return;
  writeEncoded(w, *text);
}

// The lock-outs are checked, and the guess counted as wrong, before the PIN is hashed
// with the lock released: guesses sent side by side cannot all pass the check while the
// first ones are still being hashed. A right PIN then clears both records of the profile
// it opens.
bool Viewers::countGuess(const std::string& id, const std::string& addr, PinGuess& guess, http::ResponseWriter& w) {
  MutexLock lock(mu_);
  const profiles::Profile* p = profiles_.find(id);
  if (p == nullptr) {
    http::writeNotFound(w);
    return false;
  }
  if (!p->hasPIN()) return true;
  const std::int64_t now = clock_.unixSeconds();
  if (!pinAddr_.contains(addr) && pinAddr_.size() >= kMaxAddresses) {
    std::erase_if(pinAddr_,
                  [now](const auto& e) { return now >= e.second.until && now - e.second.first > kAddressWindow; });
    if (pinAddr_.size() >= kMaxAddresses) {
      http::writeError(w, 429, kTooMany);
      return false;
    }
  }
  if (locked(pinAddr_, addr, now) || locked(pinFails_, id, now)) {
    http::writeError(w, 429, kTooMany);
    return false;
  }
  countFailure(pinAddr_[addr], now, kAddressWindow, kAddressTries);
  countFailure(pinFails_[id], now, kProfileWindow, kProfileTries);
  guess.checked = true;
  guess.salt = p->Salt;
  guess.hash = p->Hash;
  return true;
}

std::optional<std::string> Viewers::openSession(const std::string& id, const std::string& addr, const PinGuess& guess,
                                                bool right, http::ResponseWriter& w) {
  MutexLock lock(mu_);
  const profiles::Profile* p = profiles_.find(id);
  if (p == nullptr) {
    http::writeNotFound(w);
    return std::nullopt;
  }
  // A PIN changed while this one was hashed was not the PIN checked.
  const bool samePIN = p->Salt == guess.salt && p->Hash == guess.hash;
  if ((guess.checked && (!right || !samePIN)) || (!guess.checked && p->hasPIN())) {
    http::writeError(w, 403, "Wrong PIN.");
    return std::nullopt;
  }
  if (guess.checked) {
    pinAddr_.erase(addr);
    pinFails_.erase(id);
  }
  const std::int64_t now = clock_.unixSeconds();
  const profiles::ProfileFile before = profiles_;
  const auto beforeAt = sessionAt_;
  const std::string token = profiles::randomHex(16);
  const std::string key = profiles::sessionKey(token);
  profiles_.sessions[key] = id;
  profiles_.sessionSeen[key] = now;
  sessionAt_[key] = now;
  limitSessions(id);
  if (!saveProfiles()) {
    profiles_ = before;
    sessionAt_ = beforeAt;
    http::writeError(w, 500, kNotSaved);
    return std::nullopt;
  }
  ++dataGen_;
  p = profiles_.find(id);
  std::string text;
  auto encoded = json::encode(SelectAnswer{token, p->ID, p->Name, p->Color, p->Level});
  if (encoded) text = *encoded + "\n";
  return text;
}

void Viewers::handleCreateProfile(http::Request& r, http::ResponseWriter& w) {
  auto q = readProfileRequest(r, w);
  if (!q) return;
  std::optional<profiles::SealedPIN> sealed;
  if (q->name && !sealRequested(q->pin, sealed)) {
    http::writeError(w, 500, kNotSaved);
    return;
  }
  // On the server computer, a request without an age limit may choose any level; from
  // anywhere else a new profile is never freer than the strictest one there is.
  const bool mayChooseLevel = atServerComputer(r) && limitOf(r) == nullptr;

  std::string text;
  {
    MutexLock lock(mu_);
    if (!q->name) {
      http::writeError(w, 400, "A profile needs a name.");
      return;
    }
    if (profiles_.profiles.size() >= profiles::kMaxProfiles) {
      http::writeError(w, 400, "That is the maximum number of profiles.");
      return;
    }
    if (!addProfile(newProfile(profiles_, *q, sealed, mayChooseLevel), w)) return;
    ++dataGen_;
    tellLimited();
    text = encodeAnswer(profiles_, "");
  }
  writeEncoded(w, text);
}

bool Viewers::addProfile(profiles::Profile p, http::ResponseWriter& w) {
  const bool first = profiles_.profiles.empty();
  std::optional<profiles::UserData> dataBefore;
  if (first) {
    // The first viewer takes over what was watched and listed before profiles existed;
    // the watch statistics, history and wishes stay with the anonymous viewer.
    dataBefore = data_;
    moveAll(data_, "", p.ID, false);
    if (!saveData()) {
      data_ = std::move(*dataBefore);
      http::writeError(w, 500, kNotSaved);
      return false;
    }
  }
  profiles_.profiles.push_back(std::move(p));
  if (!saveProfiles()) {
    profiles_.profiles.pop_back();
    if (dataBefore) {
      data_ = std::move(*dataBefore);
      (void)saveData();
    }
    http::writeError(w, 500, kNotSaved);
    return false;
  }
  return true;
}

void Viewers::handleUpdateProfile(http::Request& r, http::ResponseWriter& w) {
  auto q = readProfileRequest(r, w);
  if (!q) return;
  // From any other computer of the home only the picture can change.
  if (!atServerComputer(r)) {
    q->name.reset();
    q->color.reset();
    q->pin.reset();
    q->level.reset();
  }
  const bool limited = limitOf(r) != nullptr;
  const bool changesGuarded = q->name || q->pin || q->level;
  std::optional<profiles::SealedPIN> sealed;
  if (!(limited && changesGuarded) && !sealRequested(q->pin, sealed)) {
    http::writeError(w, 500, kNotSaved);
    return;
  }
  const std::string id(r.pathValue("id"));

  std::string text;
  {
    MutexLock lock(mu_);
    profiles::Profile* p = profiles_.find(id);
    if (p == nullptr) {
      http::writeNotFound(w);
      return;
    }
    if (limited && changesGuarded) {
      http::writeError(w, 403, kLimited);
      return;
    }
    const profiles::ProfileFile before = profiles_;
    const auto beforeAt = sessionAt_;
    if (q->level) p->Level = *q->level;
    if (q->name) p->Name = *q->name;
    if (q->color) p->Color = *q->color;
    if (q->avatar) p->Avatar = *q->avatar;
    if (sealed) {
      p->Salt = sealed->salt;
      p->Hash = sealed->hash;
      // Whoever knew the old PIN (or that there was none) is asked again.
      dropSessionsOf(id);
    }
    if (!saveProfiles()) {
      profiles_ = before;
      sessionAt_ = beforeAt;
      http::writeError(w, 500, kNotSaved);
      return;
    }
    ++dataGen_;
    if (q->level) tellLimited();
    text = encodeAnswer(profiles_, "");
  }
  writeEncoded(w, text);
}

void Viewers::handleDeleteProfile(http::Request& r, http::ResponseWriter& w) {
  if (limitOf(r) != nullptr) {
    http::writeError(w, 403, kLimited);
    return;
  }
  const std::string id(r.pathValue("id"));

  std::string text;
  {
    MutexLock lock(mu_);
    const std::optional<bool> last = removeProfile(id, w);
    if (!last) return;
    ++dataGen_;
    if (*last) {
      for (ProfileMoves* m : moves_) m->moveProfile(id, "");
    }
    for (ProfileMoves* m : moves_) m->moveProfile(id, "-");
    tellLimited();
    text = encodeAnswer(profiles_, "");
  }
  writeEncoded(w, text);
}

std::optional<bool> Viewers::removeProfile(const std::string& id, http::ResponseWriter& w) {
  auto it = std::find_if(profiles_.profiles.begin(), profiles_.profiles.end(),
                         [&](const profiles::Profile& p) { return p.ID == id; });
  if (it == profiles_.profiles.end()) {
    http::writeNotFound(w);
    return std::nullopt;
  }
  const profiles::ProfileFile before = profiles_;
  const auto beforeAt = sessionAt_;
  const profiles::UserData dataBefore = data_;
  profiles_.profiles.erase(it);
  dropSessionsOf(id);
  pinFails_.erase(id);
  const bool last = profiles_.profiles.empty();
  // The last viewer hands everything back to the anonymous one, who is all there is now.
  if (last) moveAll(data_, id, "", true);
  data_.progress.erase(id);
  data_.list.erase(id);
  data_.days.erase(id);
  data_.titles.erase(id);
  data_.cwHidden.erase(id);

  // Both files are written before the history and the wishes are told, which cannot be
  // taken back.
  if (!saveProfiles()) {
    profiles_ = before;
    sessionAt_ = beforeAt;
    data_ = dataBefore;
    http::writeError(w, 500, kNotSaved);
    return std::nullopt;
  }
  if (!saveData()) {
    profiles_ = before;
    sessionAt_ = beforeAt;
    data_ = dataBefore;
    (void)saveProfiles();
    http::writeError(w, 500, kNotSaved);
    return std::nullopt;
  }
  return last;
}

void Viewers::handleSetLook(http::Request& r, http::ResponseWriter& w) {
  const std::optional<std::string> key = requireProfile(w, r);
  if (!key) return;
  SubLook look;
  auto body = r.readBody(kLookCap);
  if (!body || !json::decode(*body, look)) {
    http::writeError(w, 400, "bad request");
    return;
  }
  look.clean();
  auto encoded = json::encode(look);
  if (!encoded) {
    http::writeError(w, 500, "cannot encode");
    return;
  }
  enum class Kept { stored, noProfile, notSaved } kept = Kept::stored;
  {
    MutexLock lock(mu_);
    if (profiles::Profile* p = profiles_.find(*key); p == nullptr) {
      // The anonymous viewer while no profile exists: nothing to keep it in.
      kept = Kept::noProfile;
    } else {
      const std::string before = p->Look;
      p->Look = look.empty() ? "" : *encoded;
      if (saveProfiles()) {
        ++dataGen_;
      } else {
        p->Look = before;
        kept = Kept::notSaved;
      }
    }
  }
  switch (kept) {
    case Kept::noProfile:
      w.writeHeader(204);
      return;
    case Kept::notSaved:
      http::writeError(w, 500, kNotSaved);
      return;
    case Kept::stored:
      writeEncoded(w, *encoded + "\n");
      return;
  }
}

}  // namespace vimbrel::server
