// The manual match: a user searches a database by a text of their own (GET /api/match)
// and pins the chosen entry to a title (POST /api/match), or removes the pin (id 0) so
// that the title is matched afresh.
#include "http/response.h"
#include "log/log.h"
#include "meta/metadata.h"
#include "server/ages/ages.h"
#include "server/ages/limits.h"
#include "server/ages/lookup_internal.h"
#include "server/answers.h"
#include "server/front/marks.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kPickCap = 4096;
constexpr std::size_t kMaxQuery = 200;
// Ids of both databases are positive and below this bound; anything else names no entry.
constexpr std::int64_t kMaxID = 999'999'999;

constexpr std::string_view kNotForGuests = "not for guests";
constexpr std::string_view kFriendsTitle =
    "A friend's title cannot be matched here: it is described by your friend's Vimbrel.";
constexpr std::string_view kSwitchedOff = "Looking up details online is switched off for this title.";

struct Pick {
  std::string key;
  std::int64_t id = 0;
};
template <class F>
void fields(F& f, Pick& x) {
  f("key", x.key);
  f("id", x.id);
}

bool refusedCaller(const http::Request& r) { return guestOf(r) != nullptr || limitOf(r) != nullptr; }

}  // namespace

void Ages::handleMatchSearch(http::Request& r, http::ResponseWriter& w) {
  if (refusedCaller(r)) return http::writeError(w, 403, kNotForGuests);
  const std::string key = r.query("key");
  const std::string q(trimmed(r.query("q")));
  const TitleKind kind = matchKind(key);
  if (!kind.known && friends_.keyKnown(key)) {
    return http::writeError(w, 403, kFriendsTitle);
  }
  if (kind.known && !lookupAllowed(key)) return http::writeError(w, 403, kSwitchedOff);
  if (!kind.known || q.empty() || q.size() > kMaxQuery || !meta_) return http::writeError(w, 400, "bad request");
  auto found = meta_->manualMatch().search(kind.show, q, config_.filmDatabaseKey());
  if (!found) {
    log::logf("match search %s: %v", key, found.error());
    return http::writeError(w, 502, "The title could not be looked up right now. Try again in a moment.");
  }
  writeJSON(w, *found);
}

void Ages::handleMatchPick(http::Request& r, http::ResponseWriter& w) {
  if (refusedCaller(r)) return http::writeError(w, 403, kNotForGuests);
  Pick pick;
  if (!readJSON(r, kPickCap, pick) || pick.id < 0 || pick.id > kMaxID) {
    return http::writeError(w, 400, "bad request");
  }
  const TitleKind kind = matchKind(pick.key);
  if (!kind.known && friends_.keyKnown(pick.key)) {
    return http::writeError(w, 403, kFriendsTitle);
  }
  if (!kind.known || !meta_) return http::writeError(w, 400, "bad request");
  if (!lookupAllowed(pick.key)) return http::writeError(w, 403, kSwitchedOff);

  const std::string tmdbKey = config_.filmDatabaseKey();
  if (pick.id != 0) {
    if (auto pinned = meta_->manualMatch().pin(pick.key, kind.show, pick.id, tmdbKey); !pinned) {
      log::logf("match %s: %v", pick.key, pinned.error());
      return http::writeError(w, 502, "That title could not be fetched. Try again in a moment.");
    }
  } else {
    meta_->manualMatch().unpin(pick.key);
    // The title, now without a record, gets the full search of a title never seen.
    followUp_.syncAfresh(tmdbKey);
  }
  followUp_.checkArrivals();
  w.writeHeader(204);
}

}  // namespace vimbrel::server
