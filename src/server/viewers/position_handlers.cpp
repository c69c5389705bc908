// The routes of positions, My List and Continue Watching: the per-profile viewing state
// that the progress reports, the list button and the Continue Watching row change.
//
// Every change goes through changeData, which writes userdata.json before the answer; a
// write that fails answers 500, never success, since the change is then not kept.
#include <algorithm>
#include <cmath>
#include <optional>
#include <limits>
#include <utility>

#include "http/response.h"
#include "meta/key.h"
#include "server/ages/limits.h"
#include "server/answers.h"
#include "server/history/calendar.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kProgressCap = 1024;
constexpr std::size_t kChangeCap = 4096;
constexpr std::size_t kMaxKeyBytes = 300;
constexpr std::size_t kMaxListKeys = 500;
constexpr std::size_t kMaxHiddenKeys = 1000;
// A report taken longer ago than this arrived late (a phone that was offline).
constexpr std::int64_t kLateAfter = 60;
// Watch time: the longest step between two reports that still counts as watched, and
// how recent the previous report must be (a longer gap is a pause or a seek).
constexpr double kMaxStep = 90;
constexpr std::int64_t kRecentFor = 300;
constexpr std::string_view kGuestPrefix = "guest:";
constexpr std::string_view kNotKnown = "That title is not in the library.";
constexpr std::string_view kNotSaved = "could not save the change";

struct ProgressReport {
  double pos = 0;
  std::int64_t at = 0;
};
template <class F>
void fields(F& f, ProgressReport& x) {
  f("pos", x.pos);
  f("at", x.at);
}

struct ListChange {
  std::string key;
  bool on = false;
};
template <class F>
void fields(F& f, ListChange& x) {
  f("key", x.key);
  f("on", x.on);
}

struct HideChange {
  std::string key;
  bool hide = false;
};
template <class F>
void fields(F& f, HideChange& x) {
  f("key", x.key);
  f("hide", x.hide);
}

// now - then, held at the int64 range: the times come from clients and from the file, and
// a wild one must give a wild difference, not undefined behaviour.
std::int64_t since(std::int64_t now, std::int64_t then) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(now, then, &d)) {
    return then > now ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return d;
}

// Unix seconds as nanoseconds, held at the int64 range.
std::int64_t nanos(std::int64_t seconds) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &out)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// A position report as the change applies it: whose, of what, and the watch time it
// counted, which the watched history is told of once the change is kept.
struct PositionChange {
  const std::string& profile;
  const std::string& itemID;
  const std::string& titleKey;
  ProgressReport report;
  bool guest = false;
  std::optional<std::pair<std::int64_t, double>> counted;  // when and how many seconds
};

// Keeps a reported position at `now`; false when a newer position is kept already (the
// report came out of order). A step forward from a recent report counts as watch time
// (never for a guest), and a position newer than the title's hiding from Continue Watching
// brings it back.
bool keepPosition(profiles::UserData& d, PositionChange& c, std::int64_t now) {
  const std::string& profile = c.profile;
  std::int64_t stamp = now;
  const profiles::Position* stored = nullptr;
  if (auto mine = d.progress.find(profile); mine != d.progress.end()) {
    if (auto p = mine->second.find(c.itemID); p != mine->second.end()) stored = &p->second;
  }
  if (c.report.at > 0 && c.report.at < now) {
    // Out of order: a newer position is already kept.
    if (stored != nullptr && stored->updated > c.report.at) return false;
    stamp = c.report.at;
  }

  if (stored != nullptr && !c.guest) {
    const double step = c.report.pos - stored->pos;
    if (step > 0 && step <= kMaxStep && since(now, stored->updated) < kRecentFor) {
      if (const std::optional<calendar::Local> today = calendar::local(now)) {
        d.days[profile][today->text] += step;
        d.titles[profile][c.titleKey] += step;
        c.counted = {now, step};
      }
    }
  }

  d.progress[profile][c.itemID] = profiles::Position{c.report.pos, stamp};

  // A position newer than the hiding brings the title back to Continue Watching.
  if (auto mine = d.cwHidden.find(profile); mine != d.cwHidden.end()) {
    if (auto h = mine->second.find(c.titleKey); h != mine->second.end() && h->second < stamp) {
      mine->second.erase(h);
      if (mine->second.empty()) d.cwHidden.erase(mine);
    }
  }
  return true;
}

bool goodKey(const std::string& key) { return !key.empty() && key.size() <= kMaxKeyBytes; }

}  // namespace

void Viewers::handleProgress(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  ProgressReport report;
  if (!readJSON(r, kProgressCap, report) || !std::isfinite(report.pos) || report.pos < 0) {
    http::writeError(w, 400, "bad progress");
    return;
  }
  // Private positions live in the private store, apart from every profile.
  if (access_.isPrivate(item)) {
    privatePositions_.store(item.ID, report.pos);
    w.writeHeader(204);
    return;
  }
  const std::optional<std::string> profile = requireProfile(w, r);
  if (!profile) return;

  // A late report describes the past: the now-playing table, which shows the present,
  // neither takes it nor refuses it.
  const bool late = report.at > 0 && since(clock_.unixSeconds(), report.at) > kLateAfter;
  if (!late && !nowPlaying_.notePosition(r, item, *profile, report.pos)) {
    http::writeError(w, 410, "stopped by the owner");
    return;
  }

  const std::string titleKey = meta::Key(item);
  PositionChange change{*profile, item.ID, titleKey, report, profile->starts_with(kGuestPrefix), std::nullopt};
  auto saved = changeData([&](profiles::UserData& d) { return keepPosition(d, change, clock_.unixSeconds()); },
                          [&] {
                            if (change.counted) {
                              watchLog_.noteWatched(*profile, titleKey, change.counted->first, change.counted->second);
                            }
                          });
  if (!saved) {
    http::writeError(w, 500, kNotSaved);
    return;
  }
  w.writeHeader(204);
}

void Viewers::handleList(http::Request& r, http::ResponseWriter& w) {
  ListChange change;
  if (!readJSON(r, kChangeCap, change) || !goodKey(change.key)) {
    http::writeError(w, 400, "bad list entry");
    return;
  }
  const std::optional<std::string> profile = requireProfile(w, r);
  if (!profile) return;
  if (change.on && !listKeyKnown(r, change.key)) {
    http::writeError(w, 400, kNotKnown);
    return;
  }

  bool full = false;
  auto saved = changeData([&](profiles::UserData& d) {
    const bool made = !d.list.contains(*profile);
    auto& mine = d.list[*profile];
    if (!change.on) return mine.erase(change.key) > 0 || made;
    auto listed = mine.find(change.key);
    if (listed == mine.end() && mine.size() >= kMaxListKeys) {
      full = true;
      return false;  // a map just made is empty, so never full: nothing changed
    }
    // The clock may give the same second twice; each addition still has to come first.
    std::int64_t added = nanos(clock_.unixSeconds());
    for (const auto& [key, t] : mine) {
      if (t >= added && t < std::numeric_limits<std::int64_t>::max()) added = t + 1;
    }
    if (listed != mine.end()) {
      listed->second = added;
    } else {
      mine.emplace(change.key, added);
    }
    return true;
  });
  if (!saved) {
    http::writeError(w, 500, kNotSaved);
    return;
  }
  if (full) {
    http::writeError(w, 400, "My List is full.");
    return;
  }
  w.writeHeader(204);
}

void Viewers::handleHide(http::Request& r, http::ResponseWriter& w) {
  HideChange change;
  if (!readJSON(r, kChangeCap, change) || !goodKey(change.key)) {
    http::writeError(w, 400, "bad request");
    return;
  }
  const std::optional<std::string> profile = requireProfile(w, r);
  if (!profile) return;
  if (change.hide && !listKeyKnown(r, change.key)) {
    http::writeError(w, 400, kNotKnown);
    return;
  }

  auto saved = changeData([&](profiles::UserData& d) {
    if (!change.hide) {
      auto mine = d.cwHidden.find(*profile);
      if (mine == d.cwHidden.end()) return false;
      const bool erased = mine->second.erase(change.key) > 0;
      const bool empty = mine->second.empty();
      if (empty) d.cwHidden.erase(mine);
      return erased || empty;
    }
    auto& mine = d.cwHidden[*profile];
    if (!mine.contains(change.key)) {
      // Room for the new title: the one hidden longest ago goes.
      while (mine.size() >= kMaxHiddenKeys) {
        auto oldest = std::min_element(mine.begin(), mine.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        mine.erase(oldest);
      }
    }
    mine[change.key] = clock_.unixSeconds();
    return true;
  });
  if (!saved) {
    http::writeError(w, 500, kNotSaved);
    return;
  }
  w.writeHeader(204);
}

}  // namespace vimbrel::server
