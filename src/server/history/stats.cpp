// The viewing statistics: the computation over one profile's sources (the handler, the
// profile's snapshot and the view of the libraries are the history's: history_stats.cpp,
// history_handlers.cpp).
//
// Numbers read from the data files (seconds, positions) pass through `usable` first: a
// value that is negative, not finite or beyond any real viewing counts as 0 or is held
// at the bound, so that no file can turn a sum into a number JSON cannot carry.
#include "server/history/stats.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "base/format.h"
#include "media/unicode.h"
#include "server/history/calendar.h"

namespace vimbrel::server {

namespace {

// A day, a year or a title counts as active from a minute of viewing.
constexpr double kActive = 60;
constexpr double kBinge = 600;
constexpr double kFinishedShare = 0.95;
constexpr std::size_t kTopTitles = 10;
constexpr std::size_t kTopGenres = 6;
constexpr std::size_t kBingeTitles = 3;
// Two active dates are consecutive when their local midnights are at most this far apart
// (23 or 25 hours across a clock change).
constexpr std::int64_t kNextDay = 25 * 3600;
// About thirty years of seconds: more than any one entry can honestly hold.
constexpr double kMaxSeconds = 1e9;

double usable(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  return std::min(v, kMaxSeconds);
}

// The year of a date text: its first four characters when they are four digits.
std::optional<std::int64_t> yearOf(std::string_view date) {
  if (date.size() < 4) return std::nullopt;
  std::int64_t y = 0;
  for (char c : date.substr(0, 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    y = y * 10 + (c - '0');
  }
  return y;
}

// An hour key of a day's "h": "0" to "23" as written, nothing else.
std::optional<int> hourOf(std::string_view key) {
  int h = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), h);
  if (ec != std::errc() || end != key.data() + key.size() || h < 0 || h > 23) return std::nullopt;
  if (std::to_string(h) != key) return std::nullopt;
  return h;
}

std::string kindOf(std::string_view key) { return key.starts_with("show:") ? "show" : "movie"; }

struct TitleSum {
  double seconds = 0;
  std::int64_t finished = 0;
};

// Highest seconds first, equal seconds by key.
bool before(const std::pair<std::string, double>& a, const std::pair<std::string, double>& b) {
  if (a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}

}  // namespace

std::string nameFromKey(std::string_view key) {
  if (key.starts_with("show:")) {
    key.remove_prefix(5);
  } else if (key.starts_with("movie:")) {
    key.remove_prefix(6);
    const std::size_t colon = key.rfind(':');
    if (colon != std::string_view::npos && colon != 0) key = key.substr(0, colon);
  }
  std::string out;
  bool inWord = false;
  for (std::size_t i = 0; i < key.size();) {
    const std::size_t start = i;
    const char32_t c = media::uni::decode(key, i);
    if (media::uni::isSpace(c)) {
      inWord = false;
      continue;
    }
    if (!inWord) {
      if (!out.empty()) out.push_back(' ');
      inWord = true;
      media::uni::append(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
      continue;
    }
    // The rest of a word is kept as it is (bytes that are not UTF-8 too).
    out.append(key.substr(start, i - start));
  }
  return out;
}

bool knownRange(std::string_view range) {
  return range == "week" || range == "month" || range == "year" || range == "all";
}

// ---- The computation ----

calendar::Date todayOf(std::int64_t now) {
  if (auto l = calendar::local(now)) return l->date;
  return calendar::fromDayNumber(now / 86400);
}

std::pair<std::string, std::string> rangeBounds(std::string_view range, std::int64_t year, std::int64_t now) {
  const calendar::Date today = todayOf(now);
  const std::int64_t todayN = calendar::dayNumber(today);
  if (range == "week" || range == "month") {
    return {calendar::text(calendar::fromDayNumber(todayN - (range == "week" ? 6 : 29))), calendar::text(today)};
  }
  if (range == "year") return {strf("%04d-01-01", year), strf("%04d-12-31", year)};
  return {"", calendar::text(today)};
}

StatsAnswer guestStats(std::string_view range, std::int64_t now) {
  StatsAnswer a;
  a.range = std::string(range);
  a.to = calendar::text(todayOf(now));
  a.guest = true;
  return a;
}

namespace {

using FactsSource = std::function<std::optional<TitleFacts>(std::string_view key)>;

// One computation of the statistics: its sources, the answer it fills and the sums its
// steps hand on to the later ones.
class StatsRun {
 public:
  StatsRun(const StatsInput& in, const StatsLibrary& lib, const TitleTest& hides, const FactsSource& facts,
           std::string_view range, std::int64_t year, std::int64_t now)
      : in_(in), lib_(lib), hides_(hides), facts_(facts), range_(range), year_(year), today_(todayOf(now)) {
    a_.range = std::string(range);
  }

  // The range's bounds; dates compare as text.
  void setBounds(std::int64_t now) {
    auto [from, to] = rangeBounds(range_, year_, now);
    from_ = std::move(from);
    a_.to = std::move(to);
    if (range_ == "year") a_.year = year_;
    if (range_ != "all") a_.from = from_;
  }

  // Where the exact records and the hours begin.
  void setExactFrom() {
    if (!in_.days.empty()) a_.exactFrom = in_.days.begin()->first;
    if (!in_.watchedFrom.empty()) {
      a_.hoursFrom = in_.watchedFrom;
      if (a_.exactFrom.empty() || a_.hoursFrom < a_.exactFrom) a_.exactFrom = a_.hoursFrom;
    }
  }

  // The user data's days.
  void addUserDays() {
    for (const auto& [date, raw] : in_.days) {
      const double v = usable(raw);
      if (auto y = yearOf(date); y && v >= kActive) years_.insert(*y);
      if (!inRange(date)) continue;
      a_.seconds += v;
      dayTotal_[date] += v;
      if (v >= kActive) active_.insert(date);
      if (auto d = calendar::parse(date)) a_.weekdays[calendar::weekday(*d)] += v;
    }
  }

  // The watched history's days: their seconds where the user data has no such date, the
  // hours, the per-title seconds and the first title.
  void addWatchedDays() {
    for (const auto& [date, day] : in_.watched) {
      if (!inRange(date)) continue;
      if (!in_.days.contains(date)) {
        double sum = 0;
        for (const auto& [key, v] : day.s) sum += usable(v);
        a_.seconds += sum;
        dayTotal_[date] += sum;
        if (auto d = calendar::parse(date)) a_.weekdays[calendar::weekday(*d)] += sum;
      }
      for (const auto& [hour, v] : day.h) {
        if (auto h = hourOf(hour)) a_.hours[*h] += usable(v);
      }
      for (const auto& [key, raw] : day.s) {
        if (hidden(key)) continue;
        const double v = usable(raw);
        if (range_ != "all") titles_[key].seconds += v;
        titlesOn_[date][key] += v;
        if (auto at = day.at.find(key); at != day.at.end() && at->second > 0) takeFirst(key, at->second);
      }
    }
  }

  // For all time, per-title seconds come from the all-time totals instead.
  void addAllTimeTitles() {
    if (range_ != "all") return;
    for (const auto& [key, v] : in_.titles) {
      if (!hidden(key)) titles_[key].seconds += usable(v);
    }
  }

  // The saved positions: finished items, and viewing older than the exact records.
  void addPositions() {
    for (const auto& [id, p] : in_.progress) {
      auto found = lib_.items.find(id);
      if (found == lib_.items.end() || p.updated <= 0) continue;
      const StatsLibrary::Item& item = found->second;
      if (hidden(item.key)) continue;
      const std::optional<calendar::Local> when = calendar::local(p.updated);
      if (!when) continue;
      const double pos = usable(p.pos);
      const bool early = a_.exactFrom.empty() || when->text < a_.exactFrom;
      if (early && pos > kActive) years_.insert(when->date.year);
      if (!inRange(when->text)) continue;
      const bool finished = item.duration > 0 && pos >= kFinishedShare * item.duration;
      if (finished) {
        ++(item.episode ? a_.episodes : a_.films);
        ++titles_[item.key].finished;
        active_.insert(when->text);
      }
      if (early && pos > kActive) addEstimate(item, *when, p.updated, finished, pos);
    }
  }

  // The years with viewing and the count of active days.
  void countYearsAndDays() {
    a_.years.assign(years_.begin(), years_.end());
    a_.activeDays = static_cast<std::int64_t>(active_.size());
  }

  // The time series: days for a week or month, months for a year, years for all time.
  void buildSeries() {
    const std::int64_t todayN = calendar::dayNumber(today_);
    if (range_ == "week" || range_ == "month") {
      for (std::int64_t back = range_ == "week" ? 6 : 29; back >= 0; --back) {
        std::string date = calendar::text(calendar::fromDayNumber(todayN - back));
        auto it = dayTotal_.find(date);
        a_.series.push_back({std::move(date), it == dayTotal_.end() ? 0 : it->second});
      }
    } else if (range_ == "year") {
      for (int m = 1; m <= 12; ++m) {
        std::string label = strf("%04d-", year_) + calendar::twoDigits(m);
        const double sum = sumOf(label + "-");
        a_.series.push_back({std::move(label), sum});
      }
    } else if (!years_.empty()) {
      for (std::int64_t y = *years_.begin(); y <= today_.year; ++y) {
        std::string label = std::to_string(y);
        const double sum = sumOf(label + "-");
        a_.series.push_back({std::move(label), sum});
      }
    }
  }

  // The longest run of consecutive active dates; the earliest of equal runs.
  void findStreak() {
    std::optional<std::int64_t> prev;
    std::string runFrom, runTo;
    std::int64_t run = 0;
    for (const std::string& date : active_) {
      const std::optional<calendar::Date> d = calendar::parse(date);
      if (!d) continue;
      const std::optional<std::int64_t> midnight = calendar::localMidnight(*d);
      if (!midnight) continue;
      if (prev && *midnight - *prev <= kNextDay) {
        ++run;
      } else {
        run = 1;
        runFrom = date;
      }
      runTo = date;
      prev = midnight;
      if (run > a_.streak.days) a_.streak = {run, runFrom, runTo};
    }
  }

  // The top titles, and the genres of all of them before the cut.
  void rankTitlesAndGenres() {
    std::vector<std::pair<std::string, double>> ranked;
    std::map<std::string, double> genres;
    for (const auto& [key, sum] : titles_) {
      if (sum.seconds < kActive && sum.finished < 1) continue;
      ranked.emplace_back(key, sum.seconds);
      if (const auto& f = factsOf(key)) {
        for (const std::string& g : f->genres) genres[g] += sum.seconds;
      }
    }
    std::sort(ranked.begin(), ranked.end(), before);
    if (ranked.size() > kTopTitles) ranked.resize(kTopTitles);
    for (const auto& [key, seconds] : ranked) {
      StatTitle t = titleOf(key, seconds);
      t.finished = titles_[key].finished;
      a_.top.push_back(std::move(t));
    }
    std::vector<std::pair<std::string, double>> genreRank;
    for (const auto& [g, seconds] : genres) {
      if (seconds >= kActive) genreRank.emplace_back(g, seconds);
    }
    std::sort(genreRank.begin(), genreRank.end(), before);
    if (genreRank.size() > kTopGenres) genreRank.resize(kTopGenres);
    for (auto& [g, seconds] : genreRank) a_.genres.push_back({g, seconds});
  }

  // The biggest day, from ten minutes on; the earlier of equal days.
  void findBinge() {
    const std::pair<const std::string, double>* biggest = nullptr;
    for (const auto& entry : dayTotal_) {
      if (biggest == nullptr || entry.second > biggest->second) biggest = &entry;
    }
    if (biggest == nullptr || biggest->second < kBinge) return;
    StatBinge b;
    b.day = biggest->first;
    b.seconds = biggest->second;
    if (auto on = titlesOn_.find(biggest->first); on != titlesOn_.end()) {
      std::vector<std::pair<std::string, double>> those(on->second.begin(), on->second.end());
      std::sort(those.begin(), those.end(), before);
      if (those.size() > kBingeTitles) those.resize(kBingeTitles);
      for (const auto& [key, seconds] : those) b.titles.push_back(titleOf(key, seconds));
    }
    a_.binge = std::move(b);
  }

  // The title watched first.
  void findFirst() {
    if (!firstKey_) return;
    StatTitle t = titleOf(*firstKey_, 0);
    t.at = firstAt_;
    a_.first = std::move(t);
  }

  StatsAnswer take() { return std::move(a_); }

 private:
  bool inRange(std::string_view date) const { return (from_.empty() || date >= from_) && date <= a_.to; }

  // Hidden titles: those only private folders hold, and those the age limit hides, each
  // asked once.
  bool hidden(const std::string& key) {
    if (lib_.privateOnly.contains(key)) return true;
    if (!hides_) return false;
    auto [it, fresh] = hiddenMemo_.try_emplace(key, false);
    if (fresh) it->second = hides_(key);
    return it->second;
  }

  void takeFirst(const std::string& key, std::int64_t at) {
    if (!firstKey_ || at < firstAt_) {
      firstKey_ = key;
      firstAt_ = at;
    }
  }

  // A saved position's estimate of viewing older than the exact records: the whole
  // duration when finished or past it, else the position, counted on its local date.
  void addEstimate(const StatsLibrary::Item& item, const calendar::Local& when, std::int64_t updated, bool finished,
                   double pos) {
    const double estimate = finished || (item.duration > 0 && pos > item.duration) ? item.duration : pos;
    a_.seconds += estimate;
    a_.estimated += estimate;
    dayTotal_[when.text] += estimate;
    titles_[item.key].seconds += estimate;
    a_.weekdays[when.weekday] += estimate;
    a_.hours[when.hour] += estimate;
    titlesOn_[when.text][item.key] += estimate;
    active_.insert(when.text);
    takeFirst(item.key, updated - static_cast<std::int64_t>(std::trunc(estimate)));
  }

  // The seconds of the dates that start with `prefix`.
  double sumOf(const std::string& prefix) const {
    double sum = 0;
    for (auto it = dayTotal_.lower_bound(prefix); it != dayTotal_.end() && it->first.starts_with(prefix); ++it) {
      sum += it->second;
    }
    return sum;
  }

  const std::optional<TitleFacts>& factsOf(const std::string& key) {
    auto [it, fresh] = factsMemo_.try_emplace(key);
    if (fresh && facts_) it->second = facts_(key);
    return it->second;
  }

  // A title with its name: the metadata record's, else the library's, else one made from
  // the key.
  StatTitle titleOf(const std::string& key, double seconds) {
    StatTitle t;
    t.key = key;
    t.kind = kindOf(key);
    t.seconds = seconds;
    if (const auto& f = factsOf(key)) {
      t.name = f->name;
      t.he = f->he;
      t.poster = f->poster;
    }
    if (t.name.empty()) {
      if (auto n = lib_.names.find(key); n != lib_.names.end()) t.name = n->second;
    }
    if (t.name.empty()) t.name = nameFromKey(key);
    return t;
  }

  const StatsInput& in_;
  const StatsLibrary& lib_;
  const TitleTest& hides_;
  const FactsSource& facts_;
  const std::string_view range_;
  const std::int64_t year_;
  const calendar::Date today_;
  StatsAnswer a_;
  std::string from_;

  std::map<std::string, double> dayTotal_;
  std::set<std::string> active_;
  std::set<std::int64_t> years_;
  std::unordered_map<std::string, TitleSum> titles_;
  std::unordered_map<std::string, std::unordered_map<std::string, double>> titlesOn_;  // date -> key ->
  std::optional<std::string> firstKey_;
  std::int64_t firstAt_ = 0;
  std::unordered_map<std::string, bool> hiddenMemo_;
  std::unordered_map<std::string, std::optional<TitleFacts>> factsMemo_;
};

}  // namespace

StatsAnswer computeStats(const StatsInput& in, const StatsLibrary& lib, const TitleTest& hides,
                         const std::function<std::optional<TitleFacts>(std::string_view key)>& facts,
                         std::string_view range, std::int64_t year, std::int64_t now) {
  StatsRun run(in, lib, hides, facts, range, year, now);
  run.setBounds(now);
  run.setExactFrom();
  run.addUserDays();
  run.addWatchedDays();
  run.addAllTimeTitles();
  run.addPositions();
  run.countYearsAndDays();
  run.buildSeries();
  run.findStreak();
  run.rankTitlesAndGenres();
  run.findBinge();
  run.findFirst();
  return run.take();
}

}  // namespace vimbrel::server
