// The watch parties' routes: creating a party, its state (a long poll that parks on the
// party's change signal) and its changes.
#include <charconv>
#include <system_error>

#include "json/json.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/parties/parties.h"

namespace vimbrel::server {

template <class F>
void fields(F& f, PartyState& s) {
  f("media", s.media);
  f("playing", s.playing);
  f("pos", s.pos);
  f("rev", s.rev);
  f("by", s.by);
  f("name", s.name);
  f("members", s.members);
}

namespace {

constexpr std::string_view kUnknownVideo = "unknown video";
constexpr std::string_view kEnded = "this watch party has ended";
constexpr std::string_view kBadRequest = "bad request";

struct CreateBody {
  std::string media;
  // The reader refuses a value that is not a number, and one past the range of a double
  // (1e400), so the position is always finite.
  double pos = 0;
};
template <class F>
void fields(F& f, CreateBody& b) {
  f("media", b.media);
  f("pos", b.pos);
}

struct CodeAnswer {
  std::string code;
};
template <class F>
void fields(F& f, CodeAnswer& a) {
  f("code", a.code);
}

struct UpdateBody {
  bool playing = false;
  double pos = 0;  // finite, as CreateBody's
  std::string who;
  std::string name;
  std::string media;
};
template <class F>
void fields(F& f, UpdateBody& b) {
  f("playing", b.playing);
  f("pos", b.pos);
  f("who", b.who);
  f("name", b.name);
  f("media", b.media);
}

// The "rev" a poll names: nothing when it is absent or empty (answer at once); else the
// number, 0 when it is not one. A number too large to read is past every party's rev:
// nothing as well, so it is answered at once.
std::optional<std::int64_t> revOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t rev = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rev);
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return rev;
}

}  // namespace

std::shared_ptr<const media::Info> PartyRooms::watchable(const http::Request& r, std::string_view id) const {
  if (id.empty()) return nullptr;
  auto item = items_.mainItem(id);
  if (!item || !items_.mayWatch(r, *item)) return nullptr;
  return item;
}

void PartyRooms::handlePartyCreate(http::Request& r, http::ResponseWriter& w) {
  CreateBody body;
  if (!readJSON(r, kPartyBodyCap, body)) {
    http::writeError(w, 400, kUnknownVideo);
    return;
  }
  if (!body.media.empty() && !items_.mainItem(body.media) && friends_.friendItem(body.media)) {
    http::writeError(w, 403, "A friend's title cannot be watched together yet.");
    return;
  }
  if (!watchable(r, body.media)) {
    http::writeError(w, 400, kUnknownVideo);
    return;
  }
  CodeAnswer answer{create(deviceKey(r), body.media, body.pos)};
  if (answer.code.empty()) {
    http::writeError(w, 429, "There are too many watch parties going. Close one first.");
    return;
  }
  writeJSON(w, answer);
}

void PartyRooms::handlePartyState(http::Request& r, http::ResponseWriter& w) {
  const std::string_view code = r.pathValue("code");
  // A resumed run comes back after the wait: it only answers.
  if (!r.resumed()) {
    auto look = this->look(code, r.query("who"), revOf(r.query("rev")));
    if (!look) {
      http::writeError(w, 404, kEnded);
      return;
    }
    if (!look->changed) {
      writeJSON(w, look->state);
      return;
    }
    r.park(std::move(look->changed), limits_.partyWait);
    if (r.parked()) return;
  }
  if (r.cancelled()) return;
  auto now = state(code);
  if (!now) {
    http::writeError(w, 404, kEnded);
    return;
  }
  writeJSON(w, *now);
}

void PartyRooms::handlePartyUpdate(http::Request& r, http::ResponseWriter& w) {
  UpdateBody body;
  if (!readJSON(r, kPartyBodyCap, body) || charsIn(body.who) > kPartyWhoChars ||
      charsIn(body.name) > kPartyNameChars) {
    http::writeError(w, 400, kBadRequest);
    return;
  }
  // The item is looked up with the table's lock let go; one the caller may not watch
  // together is ignored, and the other fields still change.
  PartyChange change{.playing = body.playing, .pos = body.pos, .who = std::move(body.who), .name = std::move(body.name)};
  if (watchable(r, body.media)) change.media = std::move(body.media);
  auto state = update(r.pathValue("code"), change);
  if (!state) {
    http::writeError(w, 404, kEnded);
    return;
  }
  writeJSON(w, *state);
}

}  // namespace vimbrel::server
