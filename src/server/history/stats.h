// The viewing statistics (GET /api/stats): a profile's viewing over the last week, the
// last 30 days, a calendar year or all time, from three sources of that profile: the
// exact seconds per day and per title of the user data, the watched history (per-title
// seconds per day, first-viewing times, hours of the day), and the saved positions
// (finished films and episodes, and viewing older than the exact records, estimated).
//
// The handler copies the profile's sources under the viewers' lock (the history's days
// under its own lock, taken inside) and computes the rest on the copies without any lock
// (computeStats below, a pure function of its inputs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/json.h"
#include "profiles/userdata.h"
#include "server/history/calendar.h"
#include "server/history/watched.h"

namespace vimbrel::server {

// What the statistics show of a title from its metadata record.
struct TitleFacts {
  std::string name;    // the record's title
  std::string he;      // its Hebrew title
  std::string poster;  // its poster file name
  std::vector<std::string> genres;
};

// A test of a title key: true when the title is hidden from the profile.
using TitleTest = std::function<bool(std::string_view key)>;

struct StatPoint {
  std::string label;
  double seconds = 0;
};

struct StatTitle {
  std::string key;
  std::string name;
  std::string he;      // left out when empty
  std::string poster;  // left out when empty
  std::string kind;    // "show" or "movie"
  double seconds = 0;
  std::int64_t finished = 0;  // left out when 0 (only in top)
  std::int64_t at = 0;        // left out when 0 (only in first)
};

struct StatStreak {
  std::int64_t days = 0;
  std::string from, to;  // left out when days is 0
};

struct StatBinge {
  std::string day;
  double seconds = 0;
  std::vector<StatTitle> titles;
};

// The answer of a range request; JSON keys in declaration order.
struct StatsAnswer {
  std::string range;
  std::optional<std::int64_t> year;  // only for the range year
  std::optional<std::string> from;   // absent for all
  std::string to;
  double seconds = 0;
  double estimated = 0;
  std::string exactFrom;
  std::string hoursFrom;
  std::int64_t films = 0;
  std::int64_t episodes = 0;
  std::int64_t activeDays = 0;
  std::vector<StatPoint> series;
  std::array<double, 7> weekdays{};  // Sunday first
  std::array<double, 24> hours{};
  std::vector<StatTitle> top;
  std::vector<StatPoint> genres;
  StatStreak streak;
  std::optional<StatBinge> binge;
  std::optional<StatTitle> first;
  std::vector<std::int64_t> years;
  bool guest = false;  // written only when true
};

template <class F>
void fields(F& f, StatPoint& x) {
  f("label", x.label);
  f("seconds", x.seconds);
}

template <class F>
void fields(F& f, StatTitle& x) {
  f("key", x.key);
  f("name", x.name);
  f.omitEmpty("he", x.he);
  f.omitEmpty("poster", x.poster);
  f("kind", x.kind);
  f("seconds", x.seconds);
  f.omitEmpty("finished", x.finished);
  f.omitEmpty("at", x.at);
}

template <class F>
void fields(F& f, StatStreak& x) {
  f("days", x.days);
  f.writtenIf(x.days != 0, "from", x.from);
  f.writtenIf(x.days != 0, "to", x.to);
}

template <class F>
void fields(F& f, StatBinge& x) {
  f("day", x.day);
  f("seconds", x.seconds);
  f("titles", x.titles);
}

template <class F>
void fields(F& f, StatsAnswer& x) {
  f("range", x.range);
  f.omitEmpty("year", x.year);
  f.omitEmpty("from", x.from);
  f("to", x.to);
  f("seconds", x.seconds);
  f("estimated", x.estimated);
  f("exactFrom", x.exactFrom);
  f("hoursFrom", x.hoursFrom);
  f("films", x.films);
  f("episodes", x.episodes);
  f("activeDays", x.activeDays);
  f("series", x.series);
  f("weekdays", x.weekdays);
  f("hours", x.hours);
  f("top", x.top);
  f("genres", x.genres);
  f("streak", x.streak);
  f.omitEmpty("binge", x.binge);
  f.omitEmpty("first", x.first);
  f("years", x.years);
  f.omitEmpty("guest", x.guest);
}

// A copy of one profile's sources (statsInputOf).
struct StatsInput {
  std::map<std::string, double> days;    // the user data's local date -> seconds
  std::map<std::string, double> titles;  // the user data's title key -> seconds, all time (read for all only)
  WatchDays watched;                     // the watched history's days of the range (or more)
  std::string watchedFrom;               // the earliest date of the whole watched history; "" for none
  std::map<std::string, profiles::Position> progress;  // item ID -> saved position
};

// The first and last date of a range ("" first for all), compared as text.
std::pair<std::string, std::string> rangeBounds(std::string_view range, std::int64_t year, std::int64_t now);

// What the statistics know of the libraries, made once per state of their indexes.
struct StatsLibrary {
  struct Item {
    std::string key;    // its title key
    double duration = 0;
    bool episode = false;  // it has a show name
  };
  // The main library's items that the private library does not hold, by ID.
  std::unordered_map<std::string, Item> items;
  // Title keys of private items that no main-library item shares.
  std::unordered_set<std::string> privateOnly;
  // Title key -> the show name, else the title, of the first main-library item with that
  // key in List order.
  std::unordered_map<std::string, std::string> names;
};

// The ranges a request may ask for.
bool knownRange(std::string_view range);

// The statistics of one profile's sources for `range` ("week", "month", "year" or
// "all"), `year` (for the range year) and Unix time `now`. `hides` is the profile's age
// test (empty: no limit); `facts` gives a title's metadata record (may be empty).
StatsAnswer computeStats(const StatsInput& in, const StatsLibrary& lib, const TitleTest& hides,
                         const std::function<std::optional<TitleFacts>(std::string_view key)>& facts,
                         std::string_view range, std::int64_t year, std::int64_t now);

// Today's local date; a clock with no local date falls back to its UTC date.
calendar::Date todayOf(std::int64_t now);

// The fixed answer of a guest device: the range as asked, today's date, zeros.
StatsAnswer guestStats(std::string_view range, std::int64_t now);

// A display name made from a title key: "show:" dropped, or "movie:" and the year after
// the last colon; each word's first character in upper case.
std::string nameFromKey(std::string_view key);

// The raw answer (a request without a range): the profile's seconds per day and title.
struct RawStats {
  std::map<std::string, double> days;
  std::map<std::string, double> titles;
};
template <class F>
void fields(F& f, RawStats& x) {
  f("days", x.days);
  f("titles", x.titles);
}

}  // namespace vimbrel::server
