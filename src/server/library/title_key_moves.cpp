/*
 * Works in two stages. yearKeyMoves turns renamed items into pairs of old and new keys, using the
 * set from keysOf to pass over keys still in use. moveTitleKeys then applies the pairs to each
 * store in turn, through moveKeys for the user data and the records.
 */
#include "server/library/title_key_moves.h"

#include "log/log.h"
#include "meta/key.h"
#include "meta/record_store.h"
#include "server/ages/age_store.h"
#include "server/history/history.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

namespace {

constexpr std::string_view kFilm = "movie:";

// The key without its year ("movie:arrival:" of "movie:arrival:2016"), or "" when it is
// no film's key.
std::string_view withoutYear(std::string_view key) {
  if (!key.starts_with(kFilm)) return {};
  const std::size_t colon = key.rfind(':');
  // In "movie:arrival" the last colon is the prefix's own, at 5 and so below 6: there is no year
  // part to cut.
  if (colon < kFilm.size()) return {};
  return key.substr(0, colon + 1);
}

}  // namespace

TitleKeyMoves yearKeyMoves(const std::vector<media::Renamed>& renamed, const std::set<std::string>& inUse) {
  TitleKeyMoves moves;
  std::set<std::string> doubtful;
  for (const media::Renamed& r : renamed) {
    if (!r.before || !r.after) continue;
    const media::Info& before = *r.before;
    const media::Info& after = *r.after;
    if (!before.Show.empty() || !after.Show.empty() || before.Year != 0 || after.Year == 0) continue;
    const std::string from = meta::Key(before);
    const std::string to = meta::Key(after);
    // The title must be unchanged: "movie:arrival:0" and "movie:arrival:2016" both cut to
    // "movie:arrival:".
    if (withoutYear(from).empty() || withoutYear(from) != withoutYear(to)) continue;
    if (inUse.contains(from)) continue;
    // Two files of one film may give the same pair twice, which changes nothing; a second,
    // different target makes the key doubtful. It is erased after the loop, as erasing it here
    // would let a third item add it again.
    auto [it, added] = moves.emplace(from, to);
    if (!added && it->second != to) doubtful.insert(from);
  }
  for (const std::string& key : doubtful) moves.erase(key);
  return moves;
}

std::set<std::string> keysOf(const std::vector<const media::Library*>& libraries) {
  std::set<std::string> keys;
  for (const media::Library* lib : libraries) {
    for (const media::Item& item : lib->List()) keys.insert(meta::Key(*item));
  }
  return keys;
}

bool moveUserDataKeys(profiles::UserData& data, const TitleKeyMoves& moves) {
  bool moved = false;
  // moveKeys stands before the ||, so it still runs for the remaining profiles once something has
  // moved.
  for (auto& [profile, titles] : data.titles) moved = moveKeys(titles, moves) || moved;
  for (auto& [profile, list] : data.list) moved = moveKeys(list, moves) || moved;
  for (auto& [profile, hidden] : data.cwHidden) moved = moveKeys(hidden, moves) || moved;
  return moved;
}

void moveTitleKeys(const TitleKeyMoves& moves, const TitleKeyStores& stores) {
  if (moves.empty()) return;
  log::logf("library: %d films named anew keep what was kept under their old title keys", moves.size());
  // A failed write is logged by the store and leaves its data as it was.
  (void)stores.viewers.changeData([&](profiles::UserData& d) { return moveUserDataKeys(d, moves); });
  stores.history.moveTitleKeys(moves);
  (void)stores.ages.moveTitleKeys(moves);
  if (stores.records != nullptr) {
    bool moved = false;
    // The flag is carried out of the callback, so the save is skipped when no key moved.
    stores.records->change([&](meta::Records& r) { moved = moveKeys(r, moves); });
    if (moved) {
      if (auto saved = stores.records->save(); !saved) log::logf("save metadata: %v", saved.error());
    }
  }
}

}  // namespace vimbrel::server
