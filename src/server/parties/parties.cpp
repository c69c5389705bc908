// The room table of the watch parties: creation with its limits and stale removal, the
// state and members, and the changes that wake the waiting polls.
#include "server/parties/parties.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vimbrel::server {

PartyRooms::PartyRooms(Needs needs)
    : clock_(needs.clock),
      items_(needs.items),
      friends_(needs.friends),
      limits_(needs.limits),
      random_(needs.random) {}

std::size_t PartyRooms::charsIn(std::string_view s) {
  std::size_t count = 0;
  // The least step of 1 keeps the loop moving over a byte that starts no UTF-8 sequence.
  for (std::size_t i = 0; i < s.size(); ++count) i += std::max<std::size_t>(text::utf8Length(s.substr(i)), 1);
  return count;
}

PartyState PartyRooms::stateOf(const Party& p, Time now) const {
  PartyState s{.media = p.media, .playing = p.playing, .pos = p.pos, .rev = p.rev, .by = p.by, .name = p.name};
  // The stored position belongs to the time `at`: playing from 10 and set 5 seconds ago, it is
  // given as 15. The party itself is not changed.
  if (p.playing && now > p.at) s.pos += std::chrono::duration<double>(now - p.at).count();
  s.members = std::count_if(p.members.begin(), p.members.end(),
                            [&](const auto& m) { return now - m.second <= limits_.partyAway; });
  return s;
}

std::vector<std::shared_ptr<http::Wake>> PartyRooms::removeStale(Time now) {
  std::vector<std::shared_ptr<http::Wake>> ended;
  std::erase_if(rooms_, [&](const auto& room) {
    const Party& p = room.second;
    const auto unchanged = now - p.at;
    const bool someoneAsked = std::any_of(p.members.begin(), p.members.end(),
                                          [&](const auto& m) { return now - m.second <= limits_.partyDead; });
    // With the default limits, a party unchanged for 11 minutes stays if a member asked 2 minutes
    // ago, and goes if the last one asked 11 minutes ago. After more than 6 hours without a change
    // it goes in either case.
    const bool stale = unchanged > limits_.partyIdle || (unchanged > limits_.partyDead && !someoneAsked);
    // The signal is copied before the erase destroys the party that holds it.
    if (stale) ended.push_back(p.changed);
    return stale;
  });
  return ended;
}

// Looking for a free code and filing the room under it must happen in one hold of mu_, or two
// creations could get the same code.
std::string PartyRooms::freeCode() {
  for (;;) {
    const std::string bytes = random_.bytes(kPartyCodeLength);
    std::string code;
    // The cast keeps bytes from 128 up from becoming negative indexes: byte 200 gives 200 % 24 =
    // 8, the letter J.
    for (char b : bytes) code.push_back(kPartyLetters[static_cast<unsigned char>(b) % kPartyLetters.size()]);
    // A source that gave too few bytes is drawn from again, as is a code in use.
    if (code.size() == kPartyCodeLength && !rooms_.contains(code)) return code;
  }
}

std::string PartyRooms::create(std::string_view owner, std::string_view media, double pos) {
  std::vector<std::shared_ptr<http::Wake>> ended;
  std::string code;
  {
    MutexLock lock(mu_);
    const Time now = clock_.steady();
    // Comes before the counting, so that dead parties do not use up the owner's limit or the
    // total.
    ended = removeStale(now);
    const auto owned = static_cast<std::size_t>(
        std::count_if(rooms_.begin(), rooms_.end(), [&](const auto& room) { return room.second.owner == owner; }));
    if (owned < limits_.partiesPerOwner && rooms_.size() < limits_.partiesTotal) {
      code = freeCode();
      // The new entry starts as playing, so its position runs from the `at` set below.
      Party& p = rooms_[code];
      p.owner = owner;
      p.media = media;
      p.pos = std::max(pos, 0.0);
      p.at = now;
    }
  }
  // Done even when the creation was refused, since the stale rooms are out of the table by then.
  for (const auto& wake : ended) wake->close();
  return code;
}

void PartyRooms::noteMember(Party& p, std::string_view who, Time now) const {
  // A word that is empty or too long is passed over without an error; the poll still gets its
  // answer.
  if (who.empty() || charsIn(who) > kPartyWhoChars) return;
  if (auto it = p.members.find(who); it != p.members.end()) {
    it->second = now;
    return;
  }
  if (p.members.size() >= limits_.membersPerParty) {
    // With a limit of 0 the map is empty, and there would be no oldest entry to erase.
    if (limits_.membersPerParty == 0) return;
    auto oldest = std::min_element(p.members.begin(), p.members.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    p.members.erase(oldest);
  }
  p.members.emplace(std::string(who), now);
}

std::optional<PartyRooms::Look> PartyRooms::look(std::string_view code, std::string_view who,
                                                 std::optional<std::int64_t> rev) {
  MutexLock lock(mu_);
  auto it = rooms_.find(code);
  if (it == rooms_.end()) return std::nullopt;
  Party& p = it->second;
  const Time now = clock_.steady();
  // Noted before the state is built, so that the asker is counted among the members.
  noteMember(p, who, now);
  Look look{.state = stateOf(p, now), .changed = nullptr};
  // The rev is compared and the signal taken under one lock, so no change can fall between them:
  // the next update closes the very signal the poll waits on.
  if (rev && *rev == p.rev) look.changed = p.changed;
  return look;
}

// Unlike look, this notes no member, so reading the state does not keep a party from going stale.
std::optional<PartyState> PartyRooms::state(std::string_view code) const {
  MutexLock lock(mu_);
  auto it = rooms_.find(code);
  if (it == rooms_.end()) return std::nullopt;
  return stateOf(it->second, clock_.steady());
}

std::optional<PartyState> PartyRooms::update(std::string_view code, const PartyChange& change) {
  std::shared_ptr<http::Wake> changed;
  PartyState state;
  {
    MutexLock lock(mu_);
    auto it = rooms_.find(code);
    if (it == rooms_.end()) return std::nullopt;
    Party& p = it->second;
    const Time now = clock_.steady();
    if (!change.media.empty()) p.media = change.media;
    p.playing = change.playing;
    p.pos = std::max(change.pos, 0.0);
    // Position and time are set together; a new position with the old time would be moved on by
    // the time since the last change.
    p.at = now;
    p.by = change.who;
    p.name = change.name;
    ++p.rev;
    // The fresh signal is in place before the old one is closed. A poll that looks in between
    // either finds its rev outdated and is answered, or waits on the fresh one.
    changed = std::exchange(p.changed, std::make_shared<http::Wake>());
    state = stateOf(p, now);
  }
  // The waiters wake with the lock let go; each reads the new state under it.
  changed->close();
  return state;
}

// Stale rooms are counted too until a creation removes them.
std::size_t PartyRooms::count() const {
  MutexLock lock(mu_);
  return rooms_.size();
}

std::size_t PartyRooms::memberWords(std::string_view code) const {
  MutexLock lock(mu_);
  auto it = rooms_.find(code);
  // Counts the words kept, including members away too long to be counted in the state.
  return it == rooms_.end() ? 0 : it->second.members.size();
}

}  // namespace vimbrel::server
