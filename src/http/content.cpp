/*
 * Serves one body, from memory or an open file, over HTTP. serveContent runs the request through
 * the conditional checks, then the range parser, and only then sends headers, status and body, so
 * a refusal returns before the body is touched. The checks reduce each header to a Cond, reading
 * tags with scanTag and dates with parseHttpDate. Dates travel as Unix seconds and go through the
 * same day-count arithmetic in both directions.
 */
#include "http/content.h"

#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/text.h"

namespace vimbrel::http {

namespace {

// ---- dates ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// January is index 0, so toUnix adds one to a parsed index and httpDate subtracts one from a civil
// month.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The first and last second of the years 1 and 9999, the years a four-digit date can name.
constexpr std::int64_t kMinDate = -62135596800;
constexpr std::int64_t kMaxDate = 253402300799;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms,
// exact for every year we accept and free of the range limits of time_t conversions).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month.
  y -= m <= 2 ? 1 : 0;
  // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
  // negative years: -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
  // 61, 92 and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between 0000-03-01 and 1970-01-01, so the epoch comes out as 0: era 4 and doe
  // 135080 give 584388 + 135080 - 719468.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

Civil civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365, so the last day of a leap year does not spill
  // into the next. For doe 146096, the last day of an era, 145999 / 365 gives 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March, so 10 and 11 are January and February, which the return statement moves
  // into the next calendar year.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// Century years are leap only when 400 divides them: 2000 is, 1900 is not.
bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A left-to-right reader over one date text; every step fails once anything failed.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}

  bool literal(std::string_view lit) {
    // pos_ moves only over matched text and so never passes the end, which keeps substr from
    // throwing. Near the end it yields a shorter piece, which fails the comparison.
    if (!ok_ || s_.substr(pos_, lit.size()) != lit) return ok_ = false;
    pos_ += lit.size();
    return true;
  }

  // The index of the name at the cursor, letters compared without case.
  template <std::size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (!ok_) return -1;
    for (std::size_t i = 0; i < N; ++i) {
      std::string_view want = names[i];
      if (s_.size() - pos_ < want.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < want.size() && same; ++k)
        same = text::asciiLower(s_[pos_ + k]) == text::asciiLower(want[k]);
      // A short name must not be the start of a longer word ("Mon" of "Monday").
      if (same && pos_ + want.size() < s_.size()) {
        char next = s_[pos_ + want.size()];
        same = !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'));
      }
      if (same) {
        pos_ += want.size();
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return -1;
  }

  // Exactly `width` digits.
  int number(int width) {
    // The length is checked before a digit is read, and the cursor moves only once all digits are
    // good. Callers ask for at most four digits, so the int cannot overflow.
    if (!ok_ || s_.size() - pos_ < static_cast<std::size_t>(width)) {
      ok_ = false;
      return 0;
    }
    int v = 0;
    for (int i = 0; i < width; ++i) {
      char c = s_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') {
        ok_ = false;
        return 0;
      }
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(width);
    return v;
  }

  // asctime pads a one-digit day with a blank: " 6" or "16".
  int paddedDay() {
    // The caller has already consumed the separator, so in "Nov  6" this sees the second blank and
    // reads one digit.
    if (ok_ && pos_ < s_.size() && s_[pos_] == ' ') {
      ++pos_;
      return number(1);
    }
    return number(2);
  }

  // Trailing text counts as failure too, so a form is accepted only when it covers the entire
  // input.
  bool done() const { return ok_ && pos_ == s_.size(); }
  bool ok() const { return ok_; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct DateParts {
  std::int64_t year = 0;
  int month = 0;  // 0..11
  int day = 0, hour = 0, minute = 0, second = 0;
};

// Needs no check between steps, as a failed reader stays failed and number then returns 0. Ranges,
// such as an hour of 24, are left to toUnix.
bool readClock(DateReader& r, DateParts& p) {
  p.hour = r.number(2);
  r.literal(":");
  p.minute = r.number(2);
  r.literal(":");
  p.second = r.number(2);
  return r.ok();
}

// A second of 60 is refused, so a leap second does not convert. Example: 6 Nov 1994 08:49:37 is
// day 9075, and 9075 * 86400 + 31777 = 784111777.
std::optional<std::int64_t> toUnix(const DateParts& p) {
  if (p.month < 0 || p.month > 11 || p.day < 1 || p.hour > 23 || p.minute > 59 || p.second > 59) return std::nullopt;
  const auto month = static_cast<unsigned>(p.month + 1);
  // Must follow the month check, because daysInMonth uses the month as a table index. This is the
  // test that refuses 29 Feb 1995.
  if (static_cast<unsigned>(p.day) > daysInMonth(p.year, month)) return std::nullopt;
  return daysFromCivil(p.year, month, static_cast<unsigned>(p.day)) * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
}

// ---- entity tags ---------------------------------------------------------------------

std::string_view trimSpace(std::string_view s) { return text::trim(s, " \t\r\n"); }

struct Scanned {
  std::string_view tag;     // "" when there is no valid tag at the start
  std::string_view remain;  // what follows the tag
};

// A tag at the start of `s`: "text" or W/"text", with the characters a tag may hold.
Scanned scanTag(std::string_view s) {
  s = trimSpace(s);
  // The weak prefix stays in the returned tag so that strongMatch can refuse it: W/"a", "b" yields
  // W/"a" and leaves , "b" for the next scan.
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    // A blank, control character or DEL ends the scan without a tag. There is no escaping: the
    // first quote after the opening one closes the tag.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

// The quote test refuses weak tags even when both sides are identical, since those begin with W.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a.front() == '"'; }

// Drops the weak mark on both sides, so W/"x" matches "x". An empty current tag equals nothing
// listed, since a scanned tag keeps its quotes.
bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

// none means the header is absent or does not apply, so the next check may decide; yes means the
// condition holds, no that it fails.
enum class Cond { none, yes, no };

// Whether any tag of a list header matches; "*" matches anything.
template <class Match>
bool listMatches(std::string_view list, std::string_view current, Match match) {
  // Each turn consumes a comma or a whole tag, or returns, so the loop ends.
  while (true) {
    list = trimSpace(list);
    if (list.empty()) return false;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return true;
    Scanned s = scanTag(list);
    // Malformed text stops the search, but the tags before it have already had their chance to
    // match.
    if (s.tag.empty()) return false;
    if (match(s.tag, current)) return true;
    list = s.remain;
  }
}

bool isGetOrHead(const Request& req) { return req.method() == "GET" || req.method() == "HEAD"; }

Cond checkIfMatch(const Request& req, std::string_view etag) {
  std::string_view im = req.header("If-Match");
  if (im.empty()) return Cond::none;
  // When the content has no tag, listed tags all fail and only "*" can give yes.
  return listMatches(im, etag, strongMatch) ? Cond::yes : Cond::no;
}

Cond checkIfUnmodifiedSince(const Request& req, std::optional<std::int64_t> mod) {
  std::string_view ius = req.header("If-Unmodified-Since");
  // An unknown modification time or, below, an unreadable date drops the condition instead of
  // failing the request.
  if (ius.empty() || !mod) return Cond::none;
  auto t = parseHttpDate(ius);
  if (!t) return Cond::none;
  return *mod <= *t ? Cond::yes : Cond::no;
}

Cond checkIfNoneMatch(const Request& req, std::string_view etag) {
  std::string_view inm = req.header("If-None-Match");
  if (inm.empty()) return Cond::none;
  // "no" means a tag matched: the client's copy is current.
  return listMatches(inm, etag, weakMatch) ? Cond::no : Cond::yes;
}

Cond checkIfModifiedSince(const Request& req, std::optional<std::int64_t> mod) {
  if (!isGetOrHead(req)) return Cond::none;
  std::string_view ims = req.header("If-Modified-Since");
  if (ims.empty() || !mod) return Cond::none;
  auto t = parseHttpDate(ims);
  if (!t) return Cond::none;
  // Equal times count as unchanged, so a client that echoes Last-Modified gets its 304.
  return *mod <= *t ? Cond::no : Cond::yes;
}

Cond checkIfRange(const Request& req, std::string_view etag, std::optional<std::int64_t> mod) {
  if (!isGetOrHead(req)) return Cond::none;
  std::string_view ir = req.header("If-Range");
  if (ir.empty()) return Cond::none;
  Scanned s = scanTag(ir);
  // A tag settles the matter here and the date below is not tried. A weak tag gives no, whatever
  // the current one is.
  if (!s.tag.empty()) return strongMatch(s.tag, etag) ? Cond::yes : Cond::no;
  if (!mod) return Cond::no;
  auto t = parseHttpDate(ir);
  // Equality, not order: a later date would not show that the client's part comes from this same
  // version.
  return t && *t == *mod ? Cond::yes : Cond::no;
}

void writeNotModified(ResponseWriter& w) {
  Headers& h = w.header();
  h.remove("Content-Type");
  h.remove("Content-Length");
  h.remove("Content-Encoding");
  if (!h.get("Etag").empty()) h.remove("Last-Modified");
  w.writeHeader(304);
}

// Headers the caller set for the body are not meant for an error in its place.
void serveError(ResponseWriter& w, int status, std::string_view sentence) {
  Headers& h = w.header();
  // Content-Range is not in this list, so the value serveContent sets for a range past the end
  // stays on the 416.
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"}) h.remove(name);
  writeError(w, status, sentence);
}

// ---- ranges --------------------------------------------------------------------------

struct ByteRange {
  // Ranges from parseRanges lie within the body: start is below its size and length is at least 1.
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeResult { ok, invalid, noOverlap };

// Digits only, at most 2^63-1 (what a file offset can be).
std::optional<std::uint64_t> parseOffset(std::string_view s) {
  if (s.empty()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v cannot overflow. At v = 922337203685477580 a further 7 gives
    // exactly kMax and passes, while an 8 is refused.
    if (v > (kMax - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// For a body of 1000 bytes, "bytes=0-499,-200" gives {0, 500} and {800, 200}. On invalid, out may
// still hold the ranges read so far, so only its content after ok counts.
RangeResult parseRanges(std::string_view s, std::uint64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kUnit = "bytes=";
  if (!s.starts_with(kUnit)) return RangeResult::invalid;
  s.remove_prefix(kUnit.size());
  bool noOverlap = false;
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view part = trimSpace(s.substr(0, comma));
    // Empty parts are skipped, so "bytes=," is ok with no ranges, and the caller then sends the
    // whole body.
    if (!part.empty()) {
      std::size_t dash = part.find('-');
      if (dash == std::string_view::npos) return RangeResult::invalid;
      std::string_view first = trimSpace(part.substr(0, dash));
      std::string_view last = trimSpace(part.substr(dash + 1));
      if (first.empty()) {
        // A suffix: the last N bytes.
        auto n = parseOffset(last);
        if (!n) return RangeResult::invalid;
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          // A suffix longer than the body is cut to all of it: -5000 of 1000 bytes gives {0,
          // 1000}.
          std::uint64_t len = std::min(*n, size);
          out.push_back({size - len, len});
        }
      } else {
        auto a = parseOffset(first);
        if (!a) return RangeResult::invalid;
        // Passing this test also proves that size is at least 1, so size - 1 below cannot wrap.
        if (*a >= size) {
          // Past the end, whatever the end says.
          noOverlap = true;
        } else if (last.empty()) {
          out.push_back({*a, size - *a});
        } else {
          auto b = parseOffset(last);
          if (!b || *a > *b) return RangeResult::invalid;
          // The end is inclusive, hence the + 1 below: 900-5000 of 1000 bytes gives end 999 and
          // length 100.
          std::uint64_t end = std::min(*b, size - 1);
          out.push_back({*a, end - *a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // One usable range outweighs those past the end, which are then simply left out.
  if (noOverlap && out.empty()) return RangeResult::noOverlap;
  return RangeResult::ok;
}

std::string decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::string httpDate(std::int64_t unixSeconds) {
  if (unixSeconds < kMinDate || unixSeconds > kMaxDate) return {};
  std::int64_t days = unixSeconds / 86400;
  std::int64_t secs = unixSeconds % 86400;
  // Division truncates toward zero, so a moment before 1970 borrows a day: -1 becomes day -1 and
  // second 86399, which is 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // For the weekday below, days % 7 can be as low as -6; adding 11, which is 4 for Thursday plus
  // 7, keeps the sum positive. Day -1 gives 10 % 7 = 3, a Wednesday.
  Civil c = civilFromDays(days);
  // 1970-01-01 was a Thursday.
  auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);
  char buf[64];
  // The names can go to %s through data() because each view covers a whole zero-terminated
  // literal.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kShortDays[weekday].data(), c.day,
                kMonths[c.month - 1].data(), static_cast<long long>(c.year), static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  return buf;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // The weekday is read for its form only; like most servers we do not check it
  // against the date.
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    // Each form starts again with a fresh reader. Steps after a failure have no effect, so done()
    // alone decides whether the form fits.
    DateReader r(text);
    DateParts p;
    r.name(kShortDays);
    r.literal(", ");
    p.day = r.number(2);
    r.literal(" ");
    p.month = r.name(kMonths);
    r.literal(" ");
    p.year = r.number(4);
    r.literal(" ");
    readClock(r, p);
    r.literal(" GMT");
    // The form that fits has the last word: an impossible date such as 31 Feb returns nullopt
    // here, and the other forms are not tried.
    if (r.done()) return toUnix(p);
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 are 19xx.
    DateReader r(text);
    DateParts p;
    r.name(kLongDays);
    r.literal(", ");
    p.day = r.number(2);
    r.literal("-");
    p.month = r.name(kMonths);
    r.literal("-");
    int yy = r.number(2);
    // 94 gives 1994, and 68 gives 2068.
    p.year = yy >= 69 ? 1900 + yy : 2000 + yy;
    r.literal(" ");
    readClock(r, p);
    r.literal(" GMT");
    if (r.done()) return toUnix(p);
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994"
    DateReader r(text);
    DateParts p;
    r.name(kShortDays);
    r.literal(" ");
    p.month = r.name(kMonths);
    r.literal(" ");
    p.day = r.paddedDay();
    r.literal(" ");
    readClock(r, p);
    r.literal(" ");
    p.year = r.number(4);
    if (r.done()) return toUnix(p);
  }
  return std::nullopt;
}

std::string_view contentTypeFor(std::string_view name) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  // Keys are lower case and without the dot, to equal the lowered extension below.
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"m4v", "video/x-m4v"},
      {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"ts", "video/mp2t"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"vtt", "text/vtt; charset=utf-8"},
      {"srt", "application/x-subrip"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"flac", "audio/flac"},
      {"ogg", "audio/ogg"},
  };
  constexpr std::string_view kUnknown = "application/octet-stream";

  // Only the last path part counts, so a dot in a directory name starts no extension: "a.b/readme"
  // is unknown.
  std::size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return kUnknown;
  std::string_view ext = base.substr(dot + 1);
  // 16 is the size of the buffer below, so the two must change together. A longer key in the table
  // could never match.
  if (ext.empty() || ext.size() > 16) return kUnknown;
  char lower[16];
  for (std::size_t i = 0; i < ext.size(); ++i) lower[i] = text::asciiLower(ext[i]);
  std::string_view key(lower, ext.size());
  for (const Entry& e : kTypes) {
    if (e.ext == key) return e.type;
  }
  return kUnknown;
}

void serveContent(Request& req, ResponseWriter& w, const Content& c) {
  const bool fromFile = c.fd >= 0;
  const std::uint64_t size = fromFile ? c.size : c.bytes.size();
  Headers& h = w.header();

  std::optional<std::int64_t> mod = c.modTime;
  // An unknown, zero or out-of-range time clears mod, which turns off the date conditions below
  // together with the header.
  std::string lastModified = mod && *mod != 0 ? httpDate(*mod) : std::string();
  if (lastModified.empty()) {
    mod.reset();
  } else {
    h.set("Last-Modified", lastModified);
  }
  // A copy: the header list may change below.
  const std::string etag(h.get("Etag"));

  Cond cond = checkIfMatch(req, etag);
  if (cond == Cond::none) cond = checkIfUnmodifiedSince(req, mod);
  if (cond == Cond::no) {
    w.writeHeader(412);
    return;
  }
  switch (checkIfNoneMatch(req, etag)) {
    case Cond::no:
      if (isGetOrHead(req)) {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return;
    case Cond::none:
      // Reached only when If-None-Match is absent, which is how the tag takes precedence over the
      // date.
      if (checkIfModifiedSince(req, mod) == Cond::no) {
        writeNotModified(w);
        return;
      }
      break;
    case Cond::yes:
      break;
  }

  std::string_view rangeHeader = req.header("Range");
  // Clearing the header gives a client whose part is outdated the whole current body with a 200.
  if (!rangeHeader.empty() && checkIfRange(req, etag, mod) == Cond::no) rangeHeader = {};

  if (!h.has("Content-Type")) h.set("Content-Type", contentTypeFor(c.name));

  int status = 200;
  std::uint64_t start = 0;
  std::uint64_t length = size;
  if (!rangeHeader.empty()) {
    std::vector<ByteRange> ranges;
    switch (parseRanges(rangeHeader, size, ranges)) {
      case RangeResult::ok:
        break;
      case RangeResult::noOverlap:
        if (size == 0) break;  // an empty body: answer it whole
        h.set("Content-Range", "bytes */" + decimal(size));
        serveError(w, 416, "invalid range: failed to overlap");
        return;
      case RangeResult::invalid:
        serveError(w, 416, "invalid range");
        return;
    }
    // Several ranges get the whole body (see the header).
    if (ranges.size() == 1) {
      start = ranges[0].start;
      length = ranges[0].length;
      status = 206;
      // The last position is inclusive: start 800 and length 200 of 1000 give "bytes
      // 800-999/1000".
      h.set("Content-Range", "bytes " + decimal(start) + "-" + decimal(start + length - 1) + "/" + decimal(size));
    }
  }

  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", decimal(length));
  w.writeHeader(status);

  // HEAD leaves only here, so its status and headers, Content-Length included, are those a GET
  // would get.
  if (req.method() == "HEAD" || length == 0) return;
  // A failed write means the client went away; there is nobody left to tell.
  if (fromFile) {
    (void)w.sendFile(c.fd, start, length);
  } else {
    (void)w.write(c.bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
  }
}

}  // namespace vimbrel::http
