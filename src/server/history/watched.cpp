#include "server/history/watched.h"

#include <cmath>
#include <limits>

#include "server/history/calendar.h"

namespace vimbrel::server {

namespace {

constexpr std::string_view kGuestPrefix = "guest:";
// More than a day holds many times over: a number beyond it was not counted by us.
constexpr double kMaxStoredSeconds = 1e7;

bool sane(double seconds) { return std::isfinite(seconds) && seconds >= 0 && seconds <= kMaxStoredSeconds; }

// The local date kKeepDays before `now`; nothing when `now` has no local date.
std::optional<std::string> cutOff(std::int64_t now) {
  auto today = calendar::local(now);
  if (!today) return std::nullopt;
  return calendar::text(calendar::fromDayNumber(calendar::dayNumber(today->date) - kKeepDays));
}

}  // namespace

bool recordWatched(WatchedData& d, const std::string& profile, const std::string& title, std::int64_t time,
                   double seconds) {
  if (profile.starts_with(kGuestPrefix) || !sane(seconds) || seconds <= 0 || title.empty()) return false;
  const std::optional<calendar::Local> when = calendar::local(time);
  if (!when) return false;

  bool changed = false;
  WatchDays& days = d.profiles[profile];
  if (!days.contains(when->text)) {
    days.emplace(when->text, WatchDay{});
    changed = true;
    // A new day is the moment old days go. A clock far in the past can prune the new day
    // (and its profile) itself: nothing is recorded then.
    pruneWatched(d, time);
  }
  auto mine = d.profiles.find(profile);
  if (mine == d.profiles.end()) return changed;
  auto found = mine->second.find(when->text);
  if (found == mine->second.end()) return changed;
  WatchDay& day = found->second;

  auto entry = day.s.find(title);
  if (entry == day.s.end()) {
    if (day.s.size() >= kMaxTitlesPerDay) return changed;
    // The stretch began its whole seconds before it was counted.
    const double whole = std::trunc(seconds);
    std::int64_t began = 0;
    if (whole >= 9e18 || __builtin_sub_overflow(time, static_cast<std::int64_t>(whole), &began)) {
      began = std::numeric_limits<std::int64_t>::min();
    }
    day.at[title] = began;
    entry = day.s.emplace(title, 0.0).first;
  }
  entry->second += seconds;
  day.h[std::to_string(when->hour)] += seconds;
  return true;
}

bool pruneWatched(WatchedData& d, std::int64_t now) {
  const std::optional<std::string> cut = cutOff(now);
  if (!cut) return false;
  bool any = false;
  for (auto p = d.profiles.begin(); p != d.profiles.end();) {
    WatchDays& days = p->second;
    // The map is sorted as text, so the days to drop are the ones before the cut.
    const auto keep = days.lower_bound(*cut);
    if (keep != days.begin()) {
      days.erase(days.begin(), keep);
      any = true;
    }
    if (days.empty()) {
      p = d.profiles.erase(p);
      any = true;
    } else {
      ++p;
    }
  }
  return any;
}

bool forgetWatchedTitles(WatchedData& d, const std::set<std::string>& keys) {
  bool any = false;
  for (auto& [profile, days] : d.profiles) {
    for (auto& [date, day] : days) {
      for (const std::string& key : keys) {
        if (day.s.erase(key) > 0) any = true;
        day.at.erase(key);
      }
    }
  }
  return any;
}

bool moveWatchedTitles(WatchedData& d, const std::map<std::string, std::string>& moves) {
  bool any = false;
  for (auto& [profile, days] : d.profiles) {
    for (auto& [date, day] : days) {
      for (const auto& [from, to] : moves) {
        auto seconds = day.s.find(from);
        if (seconds == day.s.end() || day.s.contains(to)) continue;
        day.s.emplace(to, seconds->second);
        day.s.erase(seconds);
        if (auto at = day.at.find(from); at != day.at.end()) {
          day.at.try_emplace(to, at->second);
          day.at.erase(at);
        }
        any = true;
      }
    }
  }
  return any;
}

bool moveWatchedDays(WatchedData& d, const std::string& from, const std::string& to) {
  auto found = d.profiles.find(from);
  if (found == d.profiles.end() || found->second.empty()) return false;
  if (from == to) return true;
  WatchDays days = std::move(found->second);
  d.profiles.erase(found);
  if (to != "-" && !to.starts_with(kGuestPrefix)) d.profiles[to] = std::move(days);
  return true;
}

Result<WatchedData> decodeWatched(std::string_view bytes) {
  WatchedData d;
  if (auto decoded = json::decode(bytes, d); !decoded) return std::unexpected(decoded.error());
  d.v = 1;
  for (auto p = d.profiles.begin(); p != d.profiles.end();) {
    if (p->first.starts_with(kGuestPrefix)) {
      p = d.profiles.erase(p);
      continue;
    }
    for (auto& [date, day] : p->second) {
      std::erase_if(day.s, [](const auto& e) { return !sane(e.second); });
      std::erase_if(day.h, [](const auto& e) { return !sane(e.second); });
    }
    ++p;
  }
  return d;
}

}  // namespace vimbrel::server
