/*
 * Converts between date text, day numbers and Unix times. Parsing admits only real dates, and the
 * day-number functions rely on that, as they check nothing themselves. Day numbers also give the
 * weekday and the first guess at a local midnight; conversions that can fail return nullopt.
 */
#include "server/history/calendar.h"

#include <time.h>

#include <cstdio>

namespace vimbrel::server::calendar {

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; parse tests the month before calling this.
int daysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Has no overflow check, which the two to four digits parse passes never need; out is set only on
// success.
bool digits(std::string_view s, int& out) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::optional<Date> parse(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  Date d;
  if (!digits(t.substr(0, 4), d.year) || !digits(t.substr(5, 2), d.month) || !digits(t.substr(8, 2), d.day)) {
    return std::nullopt;
  }
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > daysIn(d.year, d.month)) return std::nullopt;
  return d;
}

std::string text(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// The proleptic Gregorian day count of H. Hinnant's "days_from_civil".
std::int64_t dayNumber(const Date& d) {
  // Years run from March, so a leap day comes last and shifts no later month: January and February
  // become months 10 and 11 of the year before. 2000-03-01 gives era 5 and doe 0, so 5 * 146097 -
  // 719468 = 11017.
  const std::int64_t y = d.month <= 2 ? d.year - 1 : d.year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = d.month > 2 ? d.month - 3 : d.month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date fromDayNumber(std::int64_t n) {
  n += 719468;
  const std::int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  const std::int64_t doe = n - era * 146097;
  // The corrections take out leap days before dividing: doe 1460, the leap day closing the first
  // four years, gives 1459 / 365 = 3, where plain division would give 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Date{static_cast<int>(year), month, day};
}

int weekday(const Date& d) {
  // The remainder is negative before 1970, hence the added 7: day -1 gives (-1 + 7 + 4) % 7 = 3, a
  // Wednesday.
  const std::int64_t n = dayNumber(d);
  // 1970-01-01 was a Thursday.
  return static_cast<int>(((n % 7) + 7 + 4) % 7);
}

std::optional<Local> local(std::int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  struct tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::nullopt;
  Local l;
  l.date = Date{static_cast<int>(year), tm.tm_mon + 1, tm.tm_mday};
  l.hour = tm.tm_hour;
  l.weekday = tm.tm_wday;
  l.text = text(l.date);
  return l;
}

std::optional<std::int64_t> localMidnight(const Date& d) {
  // Mostly the date's UTC midnight less the zone's offset at that moment, which
  // localtime_r confirms without the file check that every mktime makes; a clock change
  // between the two moments leaves the answer to mktime.
  const std::int64_t utc = dayNumber(d) * 86400;
  const time_t atUTC = static_cast<time_t>(utc);
  struct tm probe{};
  if (localtime_r(&atUTC, &probe) != nullptr) {
    // One hour east of UTC, tm_gmtoff is 3600 and the guess falls an hour before UTC midnight; it
    // counts only if it reads back as 00:00:00 on the same date.
    const time_t guess = static_cast<time_t>(utc - probe.tm_gmtoff);
    struct tm check{};
    if (localtime_r(&guess, &check) != nullptr && check.tm_hour == 0 && check.tm_min == 0 && check.tm_sec == 0 &&
        check.tm_mday == d.day && check.tm_mon + 1 == d.month && check.tm_year + 1900 == d.year) {
      return static_cast<std::int64_t>(guess);
    }
  }
  struct tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  // Leaves it to mktime to find whether summer time applies on that date.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  // A local midnight one second before 1970 would need a zone one second off UTC: -1 is
  // the failure.
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::string twoDigits(int n) {
  std::string s = std::to_string(n);
  if (n <= 9) s.insert(s.begin(), '0');
  return s;
}

}  // namespace vimbrel::server::calendar
