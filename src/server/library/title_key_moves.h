// Title keys that moved under kept data. Every part files title data by the title key
// (meta/key.h), which is made of the names the file-name reader gives an item. When a
// newer reader names an item otherwise, its key changes and what the household kept
// under the old one (seconds watched, My List, hidden titles, the watched history, the
// owner's age rules, the metadata record with its manual match) would be left behind.
// At the scan that reads the names anew (media::LibraryChanges::renamed) those are moved to
// the new key, once: the next scan sees the new names in the index and moves nothing.
//
// Only the move the reader is known to make is taken: a film without a year that now
// has its folder's ("movie:arrival:0" to "movie:arrival:2016"). Nothing is ever
// overwritten: what is kept under a new key stays, and the old key's data then stays
// where it was.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/library.h"
#include "profiles/userdata.h"

namespace vimbrel::meta {
class RecordStore;
}

namespace vimbrel::server {

class AgeStore;
class Viewers;
class WatchHistory;

// Old title key -> new title key.
using TitleKeyMoves = std::map<std::string, std::string>;

// The moves of the items named anew: a film whose key was "movie:<title>:0" and is now
// "movie:<title>:<year>". Left out: an old key that some item still has (`inUse`: the
// keys of every item of both libraries after the scan), as its data is that item's too,
// and an old key that now leads to more than one new key (which one it meant is not known).
TitleKeyMoves yearKeyMoves(const std::vector<media::Renamed>& renamed, const std::set<std::string>& inUse);

// The title keys of the items of the libraries.
std::set<std::string> keysOf(const std::vector<const media::Library*>& libraries);

// Moves each old key's entry of `m` to its new key when `m` has nothing under the new
// one; true when something moved.
template <class V, class Less>
bool moveKeys(std::map<std::string, V, Less>& m, const TitleKeyMoves& moves) {
  bool moved = false;
  for (const auto& [from, to] : moves) {
    auto it = m.find(from);
    if (it == m.end() || m.contains(to)) continue;
    m.emplace(to, std::move(it->second));
    m.erase(it);
    moved = true;
  }
  return moved;
}

// The user data's maps by title key, each viewer's on its own: seconds watched per title,
// My List and the titles hidden from Continue Watching. Positions are by item ID, which
// the names do not change. True when something moved.
bool moveUserDataKeys(profiles::UserData& data, const TitleKeyMoves& moves);

// The stores that keep data by title key, each moved under its own lock and saved at
// once when something in it moved. `records` may be absent (a server without a data
// folder has no metadata store).
struct TitleKeyStores {
  Viewers& viewers;
  WatchHistory& history;
  AgeStore& ages;
  meta::RecordStore* records = nullptr;
};
// Moves every store's data (none of their locks held by the caller); logs how many keys
// were given.
void moveTitleKeys(const TitleKeyMoves& moves, const TitleKeyStores& stores);

}  // namespace vimbrel::server
