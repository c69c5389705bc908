// Home videos: phone, camera and meeting recordings named by date or by number.
#include <fmt/format.h>

#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

namespace detail {

// Gives a recording a readable label made from the date, number or hash-like run in its file name.
// homeVideo asks homeByName first and homeByHash after it; within each, the first shape that fits
// wins, so the order of the tests matters. Both fold the stem first, and the pattern groups are
// views into that folded string, which must live as long as they are used. Numbered and hashed
// names borrow a folder's name through folderLabel.
const std::vector<std::string>& months() {
  static const std::vector<std::string> m{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return m;
}

}  // namespace detail

namespace {

std::string foldText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // decode moves i forward itself, so the loop has no step of its own. Characters that fold
    // drops leave nothing behind.
    if (auto f = fold(uni::decode(s, i))) out.append(*f);
  }
  return out;
}

std::string withoutLeadingZeros(std::string_view digits) {
  const auto p = digits.find_first_not_of('0');
  // A run of zeros keeps one, so "000" gives "0".
  return p == std::string_view::npos ? std::string("0") : std::string(digits.substr(p));
}

// One more than a decimal number of any length.
std::string plusOne(std::string_view digits) {
  std::string s = withoutLeadingZeros(digits);
  // Carries from the right: "0099" is first stripped to "99", becomes "00", and the 1 put in front
  // gives "100".
  for (std::size_t i = s.size(); i-- > 0;) {
    if (s[i] != '9') {
      ++s[i];
      return s;
    }
    s[i] = '0';
  }
  return "1" + s;
}

int num2(std::string_view d) { return digitsValue(d); }

std::string afterLabel(const std::vector<std::string>& dirs, std::string_view what) {
  // Number 12 becomes "Trip - 12" below a folder labelled Trip, and "Video 12" when no folder
  // gives a label.
  const std::string label = folderLabel(dirs);
  std::string out;
  if (label.empty()) {
    out = "Video ";
  } else {
    out = label;
    out += " - ";
  }
  out.append(what);
  return out;
}

}  // namespace

std::string dateText(int year, int month, int day, std::string_view hour, std::string_view minute,
                     std::string_view second) {
  // The range test guards the table index; a month outside 1 to 12 is printed as a number.
  std::string out = month >= 1 && month <= 12 ? fmt::format("{} {} {}", day, months()[month - 1], year)
                                              : fmt::format("{} {:02d} {}", day, month, year);
  if (!hour.empty()) {
    out += ", ";
    out.append(hour);
    out += ":";
    out.append(minute);
    // Seconds of "00" are left out: "5 Mar 2020, 14:30".
    if (!second.empty() && second != "00") {
      out += ":";
      out.append(second);
    }
  }
  return out;
}

std::string labelOf(std::string_view prefix) {
  std::string p(prefix);
  for (char& c : p)
    if (c == '_' || c == '-') c = ' ';
  p = uni::lower(p);
  if (p.starts_with("whatsapp")) return "WhatsApp video";
  if (p.starts_with("screen")) return "Screen recording";
  // Needs the whole prefix to be "zoom", while the two tests above look only at its start.
  if (p == "zoom") return "Zoom recording";
  return "Video";
}

std::string folderLabel(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (skipDir(*folderFacts(d))) continue;
    const auto tokens = stripGroup(tokenize(normalize(d))).tokens;
    std::size_t end = tokens.size();
    // Cuts only at the first strong tag and does not use scanTitle, so the label is not cut at a
    // year as a film title would be. A label without a letter sends the search to the next folder
    // up.
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      if (strongTok(tokens[i])) {
        end = i;
        break;
      }
    }
    std::string label = finishSpan(std::span<const Token>(tokens).first(end));
    if (hasLetter(label)) return label;
  }
  return {};
}

FolderFilm homeVideo(std::string_view stem, const std::vector<std::string>& dirs) {
  if (FolderFilm h = homeByName(stem, dirs); h.ok) return h;
  return homeByHash(stem, dirs);
}

namespace detail {

FolderFilm homeByName(std::string_view stem, const std::vector<std::string>& dirs) {
  const auto& p = patterns();
  const std::string s = foldText(stem);
  std::string_view g[8];
  // An impossible date or time does not end the search; the name falls through to the shapes
  // below.
  if (find(p.homeZoom, s, g, 7)) {
    const int mo = num2(g[2]), day = num2(g[3]), hh = num2(g[4]), mm = num2(g[5]), ss = num2(g[6]);
    // A date or time that cannot be is no recording stamp (the day and time are checked
    // as well as the month).
    if (mo >= 1 && mo <= 12 && day >= 1 && day <= 31 && hh <= 23 && mm <= 59 && ss <= 59) {
      const int y = digitsValue(g[1]);
      return {"Zoom recording " + dateText(y, mo, day, g[4], g[5], g[6]), y, true};
    }
  }
  if (find(p.homeDate, s, g, 8)) {
    const int y = digitsValue(g[2]);
    return {labelOf(g[1]) + " " + dateText(y, num2(g[3]), num2(g[4]), g[5], g[6], g[7]), y, true};
  }
  // The free text is scanned like a film title, so release tags behind it are cut off. If nothing
  // is left, the numbered shapes are still tried.
  if (find(p.homeText, s, g, 5) && hasLetter(g[4])) {
    const auto tokens = tokenize(normalize(g[4]));
    const TitleScan sc = scanTitle(tokens);
    std::string t = finishSpan(std::span<const Token>(tokens).first(sc.end));
    if (!t.empty()) {
      const int y = digitsValue(g[1]);
      return {t + " - " + dateText(y, num2(g[2]), num2(g[3]), {}, {}, {}), y, true};
    }
  }
  // No date is known, so the year is 0; "0042" gives "Video 42" without a folder label.
  if (find(p.homeSeq, s, g, 2)) return {afterLabel(dirs, withoutLeadingZeros(g[1])), 0, true};
  if (find(p.homeZoomN, s, g, 2)) {
    // The name without a number counts as the first recording, so number 1 is shown as "Zoom
    // recording 2".
    if (g[1].empty()) return {"Zoom recording", 0, true};
    return {"Zoom recording " + plusOne(g[1]), 0, true};
  }
  return {};
}

FolderFilm homeByHash(std::string_view stem, const std::vector<std::string>& dirs) {
  const auto& p = patterns();
  const std::string s = foldText(stem);
  // Letters alone must run beyond 23 bytes to count as a hash, so that an ordinary word is not
  // taken for one.
  if (matches(p.homeHash, s) && (hasAsciiDigit(s) || s.size() > 23)) {
    const auto d = nearestFilmDir(dirs);
    // A folder that is a release or carries a year blocks the label, and the result is not ok. A
    // folder with only a title does not block it.
    if (!d || (!d->release && d->year == 0)) {
      const std::string l = uni::lower(s);
      // Measured on the lower-cased text, since changing case can change the byte length.
      // "a1b2c3d4e5" is cut to "a1b2c3".
      std::size_t n = std::min<std::size_t>(6, l.size());
      // Never cut a character in two (the pattern's case folding lets a few non-ASCII
      // letters in).
      while (n > 0 && n < l.size() && (static_cast<unsigned char>(l[n]) & 0xC0) == 0x80) --n;
      return {afterLabel(dirs, std::string_view(l).substr(0, n)), 0, true};
    }
  }
  return {};
}

}  // namespace detail

}  // namespace vimbrel::media
