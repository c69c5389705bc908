// GET /api/stats: the viewing statistics of the request's profile, or its raw seconds
// per day and per title without a range.
#include <charconv>
#include <cmath>

#include "http/response.h"
#include "server/answers.h"
#include "server/history/history.h"
#include "server/history/profile_hides.h"

namespace vimbrel::server {

namespace {

constexpr std::string_view kGuestPrefix = "guest:";
constexpr int kFirstYear = 1990;

// A year parameter: an integer in decimal, an optional sign before it.
std::optional<std::int64_t> integerOf(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so "+2024" must lose its sign to parse.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be consumed: "2024x" stops at the x and gives nullopt, as does a number
  // too big for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

void WatchHistory::handleStats(http::Request& r, http::ResponseWriter& w) {
  const std::optional<std::string> profile = needs_.viewers.requireProfile(w, r);
  if (!profile) return;
  const bool guest = profile->starts_with(kGuestPrefix);
  const std::string range = r.query("range");

  if (range.empty()) {
    RawStats raw;
    // A guest skips the records and answers with both maps empty.
    if (!guest) {
      ViewingCopy copy = needs_.records.viewingOf(*profile, {.titles = true}, {});
      raw.days = std::move(copy.days);
      raw.titles = std::move(copy.titles);
    }
    // An empty test means no age limit and must not be called. Only titles are dropped; the day
    // totals still include their seconds.
    if (const TitleTest hides = needs_.hides.hidesFor(*profile)) {
      std::erase_if(raw.titles, [&](const auto& e) { return hides(e.first); });
    }
    // JSON has no NaN or infinity, so such values go out as 0.
    for (auto* m : {&raw.days, &raw.titles}) {
      for (auto& [k, v] : *m) v = std::isfinite(v) ? v : 0;
    }
    writeJSON(w, raw);
    return;
  }

  if (!knownRange(range)) {
    http::writeError(w, 400, "range is week, month, year or all");
    return;
  }
  const std::int64_t now = needs_.clock.unixSeconds();
  const std::int64_t thisYear = todayOf(now).year;
  std::int64_t year = thisYear;
  if (const std::string asked = r.query("year"); !asked.empty()) {
    const std::optional<std::int64_t> y = integerOf(asked);
    // In 2025 this admits 1990 to 2026. A bad year is refused for every range, even week, which
    // doesn't use it.
    if (!y || *y < kFirstYear || *y > thisYear + 1) {
      http::writeError(w, 400, "bad year");
      return;
    }
    year = *y;
  }
  w.header().set("Cache-Control", "no-store");
  // Guests come after the checks, so a bad range or year gets them a 400 too.
  if (guest) {
    writeJSON(w, guestStats(range, now));
    return;
  }
  writeJSON(w, statsFor(*profile, range, year, now));
}

}  // namespace vimbrel::server
