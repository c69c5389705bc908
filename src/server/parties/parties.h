// Watch parties: several screens playing one item in step. A viewer opens a party for an
// item of the main library and gets a 5-letter code; everyone holding the code keeps a
// long poll open on the party's state (GET /api/party/{code}) and posts each play, pause,
// seek or change of item (POST /api/party/{code}), which wakes every waiting poll at once.
// The server only relays this shared state; each screen plays through its own plan and
// stream. Parties live in memory until a later creation finds them stale.
//
// A waiting poll holds no thread under the HTTP engine: it parks on the party's current
// change signal (http/wake.h), which every change closes and replaces.
//
// Thread-safety: every public method is safe from any thread. One lock, mu_, guards the
// room table and every party; it is held only for bookkeeping, never while an item is
// looked up, a signal is closed or an answer written. mu_ is a leaf.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "http/wake.h"
#include "server/seams/clock.h"
#include "server/seams/friend_items.h"
#include "server/seams/own_items.h"
#include "server/seams/random_source.h"

namespace vimbrel::server {

// The rules of the room table; tests shorten or lengthen them.
struct PartyLimits {
  // Live parties one owner (client key) may hold, and live parties in all.
  std::size_t partiesPerOwner = 5;
  std::size_t partiesTotal = 50;
  // A member counts as present when it asked for the state within this time.
  std::chrono::milliseconds partyAway{40'000};
  // A party that nobody asked about this long, and that did not change this long, is
  // stale; so is one that did not change for partyIdle, whoever asks.
  std::chrono::milliseconds partyDead{10 * 60'000};
  std::chrono::milliseconds partyIdle{6 * 3'600'000};
  // The longest wait of a state request.
  std::chrono::milliseconds partyWait{25'000};
  // The member words one party keeps. Any holder of the code may send a new word with
  // every poll; past this many, the word seen longest ago is dropped for the new one, so
  // memory stays bounded and a screen that comes late still counts. A present member asks
  // at least every partyWait, so it keeps its place while fewer than this many new words
  // arrive within that time; someone with the code who sends more can push real members
  // out (they are missing from "members" until they ask again, which puts them back),
  // but never grow the party.
  std::size_t membersPerParty = 32;
};

// The letters of a code: no I and no O, which read as digits.
inline constexpr std::string_view kPartyLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t kPartyCodeLength = 5;
// The longest "who" and "name" a change may carry, and the cap of a party body.
inline constexpr std::size_t kPartyWhoChars = 40;
inline constexpr std::size_t kPartyNameChars = 60;
inline constexpr std::size_t kPartyBodyCap = 4096;

// A party's state as the clients see it.
struct PartyState {
  std::string media;
  bool playing = false;
  double pos = 0;  // the position now
  std::int64_t rev = 0;
  std::string by;
  std::string name;
  std::int64_t members = 0;  // members that asked within partyAway
};

// One change posted to a party; `media` is the item to move to, already checked, or
// empty to keep the party's.
struct PartyChange {
  bool playing = false;
  double pos = 0;
  std::string who;
  std::string name;
  std::string media;
};

class PartyRooms {
 public:
  // What the rooms reach of other parts; each must outlive them.
  struct Needs {
    const Clock& clock;
    // The main library's items and who may watch them; friends' titles, which cannot be
    // watched together.
    const OwnItems& items;
    const FriendItems& friends;
    PartyLimits limits = {};
    // The source of the codes' letters (the secure random source unless a test gives one).
    RandomSource& random = secureRandom();
  };

  explicit PartyRooms(Needs needs);
  PartyRooms(const PartyRooms&) = delete;
  PartyRooms& operator=(const PartyRooms&) = delete;

  // Removes the stale parties, then files a new one (playing from max(pos, 0), rev 0,
  // no members) and gives its code; empty when the owner has partiesPerOwner live
  // parties or there are partiesTotal in all.
  std::string create(std::string_view owner, std::string_view media, double pos) EXCLUDES(mu_);

  // What a state request found: the state to answer now, or the change signal to wait on
  // (then `state` is the state as it was).
  struct Look {
    PartyState state;
    std::shared_ptr<http::Wake> changed;
  };
  // Finds the party, notes `who` as a member asking now (when 1 to 40 characters), and
  // tells whether to answer at once: when `rev` is absent, or differs from the party's
  // (a rev below it missed a change; one above it belongs to a client that lost track,
  // which must not wait out the patience). Nothing when the code names no party.
  std::optional<Look> look(std::string_view code, std::string_view who, std::optional<std::int64_t> rev)
      EXCLUDES(mu_);
  // The party's state now, or nothing.
  std::optional<PartyState> state(std::string_view code) const EXCLUDES(mu_);
  // Records a change (pos taken as max(pos, 0)), raises rev, wakes every waiting poll,
  // and gives the new state; nothing when the code names no party.
  std::optional<PartyState> update(std::string_view code, const PartyChange& change) EXCLUDES(mu_);

  // The live parties, and the member words one keeps (0 for none).
  std::size_t count() const EXCLUDES(mu_);
  std::size_t memberWords(std::string_view code) const EXCLUDES(mu_);
  const PartyLimits& limits() const { return limits_; }

  // ---- Handlers (party_handlers.cpp) ----
  // POST /api/party {"media", "pos"}: {"code"}; 400 "unknown video", 403 for a friend's
  // title, 429 when a limit is reached.
  void handlePartyCreate(http::Request& r, http::ResponseWriter& w);
  // GET /api/party/{code}?rev=&who=: the state, at once or after the next change (at
  // most partyWait); 404 "this watch party has ended".
  void handlePartyState(http::Request& r, http::ResponseWriter& w);
  // POST /api/party/{code} {"playing", "pos", "who", "name", "media"}: the new state;
  // 400 "bad request", 404 "this watch party has ended".
  void handlePartyUpdate(http::Request& r, http::ResponseWriter& w);

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Party {
    std::string owner;
    std::string media;
    bool playing = true;
    double pos = 0;  // at `at`
    Time at;
    std::int64_t rev = 0;
    std::string by;
    std::string name;
    std::map<std::string, Time, std::less<>> members;  // member word -> last asked
    std::shared_ptr<http::Wake> changed = std::make_shared<http::Wake>();
  };

  // The characters of a text: code points, a byte that starts no UTF-8 sequence counting
  // as one.
  static std::size_t charsIn(std::string_view s);
  PartyState stateOf(const Party& p, Time now) const;
  // Takes the stale parties out of the table; their signals are closed by the caller,
  // with mu_ let go, so polls waiting on them learn at once that the party ended.
  std::vector<std::shared_ptr<http::Wake>> removeStale(Time now) REQUIRES(mu_);
  std::string freeCode() REQUIRES(mu_);
  void noteMember(Party& p, std::string_view who, Time now) const;
  // The item a request may watch together: in the main library and allowed to the caller.
  std::shared_ptr<const media::Info> watchable(const http::Request& r, std::string_view id) const;

  const Clock& clock_;
  const OwnItems& items_;
  const FriendItems& friends_;
  const PartyLimits limits_;
  RandomSource& random_;

  mutable Mutex mu_;
  std::map<std::string, Party, std::less<>> rooms_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
