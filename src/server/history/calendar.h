// Dates as the watch history and the viewing statistics keep them: local calendar dates
// written year-month-day with leading zeros ("2025-03-09"), compared as text. Calendar
// arithmetic is done on day numbers, which no time zone touches; only the step from a
// Unix time to its local date, hour and weekday (and back to a local midnight) asks the
// time zone, through the C library (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vimbrel::server::calendar {

struct Date {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31

  bool operator==(const Date&) const = default;
};

// "2025-03-09" strictly: four digits, two, two, a real day of the Gregorian calendar.
std::optional<Date> parse(std::string_view text);
// The text of a date; years outside 0 to 9999 are not dates here.
std::string text(const Date& d);

// Days since 1970-01-01, and back.
std::int64_t dayNumber(const Date& d);
Date fromDayNumber(std::int64_t n);
// 0 for Sunday to 6 for Saturday.
int weekday(const Date& d);

// A Unix time in the server's local time zone.
struct Local {
  Date date;
  int hour = 0;     // 0 to 23
  int weekday = 0;  // 0 for Sunday
  std::string text;  // the date's text
};
// Nothing when the time has no local date of four digits.
std::optional<Local> local(std::int64_t unix);

// The Unix time of the date's local midnight (or the first moment of the day when a
// clock change skips midnight); nothing when the C library cannot tell.
std::optional<std::int64_t> localMidnight(const Date& d);

// `n` in decimal, with a leading "0" when it is 9 or less.
std::string twoDigits(int n);

}  // namespace vimbrel::server::calendar
