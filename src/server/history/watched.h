// The watched history: for every profile and local date, the seconds watched of each
// title, when each title was first watched that day, and the seconds watched in each
// hour of the day. The position handler feeds it one counted stretch at a time; the
// history (history.h) keeps it under its lock and writes it to watched.json at most 20 s
// after a change (history.cpp); the viewing statistics read it (stats.cpp).
//
// The functions here work on the data alone; the caller holds the history's lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/json.h"

namespace vimbrel::server {

// One profile's viewing on one local date.
struct WatchDay {
  std::map<std::string, double> s;         // "s": title key -> seconds; always written
  std::map<std::string, std::int64_t> at;  // "at": title key -> Unix seconds the first counted stretch began
  std::map<std::string, double> h;         // "h": local hour "0" to "23" -> seconds

  bool operator==(const WatchDay&) const = default;
};

// Local date ("2025-03-09") -> that day.
using WatchDays = std::map<std::string, WatchDay>;

// watched.json: compact, every object's keys sorted as text (so hour "10" precedes "2").
struct WatchedData {
  std::int64_t v = 1;                          // "v": always 1
  std::map<std::string, WatchDays> profiles;  // "profiles": profile key -> its days

  bool operator==(const WatchedData&) const = default;
};

template <class F>
void fields(F& f, WatchDay& x) {
  f("s", x.s);
  f.omitEmpty("at", x.at);
  f.omitEmpty("h", x.h);
}

template <class F>
void fields(F& f, WatchedData& x) {
  f.writeOnly("v", x.v);  // the stored "v" is not examined
  f("profiles", x.profiles);
}

// Once a day holds this many titles, further titles are not recorded for it at all.
inline constexpr std::size_t kMaxTitlesPerDay = 40;
// Days more than this many days before the current local date are dropped.
inline constexpr int kKeepDays = 2196;

// Records `seconds` of `title` for the profile at Unix time `time`: the local date's day
// is made when missing (which prunes the whole history with `time`), a new title gets
// its `at` (the time minus the whole seconds) unless the day already has 40 titles, and
// the seconds go to the title and to the local hour. Guest keys, seconds that are not
// above 0 (or not finite, or beyond any real viewing) and an empty title record nothing.
// True when the history changed.
bool recordWatched(WatchedData& d, const std::string& profile, const std::string& title, std::int64_t time,
                   double seconds);

// Drops every day dated before the local date kKeepDays before `now` (compared as text),
// and every profile left without days. True when something went.
bool pruneWatched(WatchedData& d, std::int64_t now);

// Removes the titles from `s` and `at` of every day (the hour totals stay, and so does a
// day left empty). True when something was removed.
bool forgetWatchedTitles(WatchedData& d, const std::set<std::string>& keys);

// Moves, in every day, the seconds and the start of each old title key to its new key,
// when that day has no seconds under the new key (title_key_moves.h). True when
// something moved.
bool moveWatchedTitles(WatchedData& d, const std::map<std::string, std::string>& moves);

// Moves the days of `from` to `to`, replacing what `to` had; `to` "-" (or a guest key,
// which never holds a history) drops them. True when `from` had days.
bool moveWatchedDays(WatchedData& d, const std::string& from, const std::string& to);

// Decodes watched.json's bytes as loading takes them: the profiles of a decodable file,
// "v" set to 1, then cleaned of what a history never holds (guest profiles, seconds that
// are negative, not finite or beyond any real viewing) so that nothing read from the disk
// can break a sum or the next write. An error when the bytes are not JSON or not of this
// shape.
Result<WatchedData> decodeWatched(std::string_view bytes);

// The largest watched.json that loading reads; a larger file is moved aside unread.
inline constexpr std::uint64_t kMaxWatchedBytes = 64ull << 20;

}  // namespace vimbrel::server
