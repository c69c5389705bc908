#include "media/charset.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/format.h"
#include "media/unicode.h"

namespace vimbrel::media {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

const Table& charsetTable() {
  static const Table table = [] {
    struct Row {
      std::string_view page;
      std::initializer_list<std::string_view> tags;
    };
    const Row rows[] = {
        {"CP1255", {"he", "heb", "iw", "yi"}},
        {"CP1251", {"ru", "rus", "uk", "ukr", "bg", "bul", "sr", "srp", "mk", "mkd", "be", "bel"}},
        {"CP1256", {"ar", "ara", "fa", "fas", "per", "ur", "urd"}},
        {"CP1253", {"el", "ell", "gre"}},
        {"CP1254", {"tr", "tur"}},
        {"CP1250", {"pl", "pol", "cs", "ces", "cze", "sk", "slk", "hu", "hun", "ro", "ron", "rum", "hr", "hrv", "sl",
                    "slv"}},
        {"CP1252", {"en", "eng", "fr", "fra", "fre", "es", "spa", "de", "deu", "ger", "it", "ita", "pt", "por", "nl",
                    "nld", "dut", "sv", "swe", "da", "dan", "no", "nor", "nb", "fi", "fin", "ca", "cat"}},
    };
    Table t;
    for (const Row& r : rows)
      for (std::string_view tag : r.tags) t.emplace(tag, r.page);
    return t;
  }();
  return table;
}

bool startsWithUTF16Mark(std::string_view b) {
  return b.size() >= 2 && ((b[0] == '\xFF' && b[1] == '\xFE') || (b[0] == '\xFE' && b[1] == '\xFF'));
}

// Converts `in` from `from` (an iconv name) to UTF-8. `unit` is the width of one code
// unit of the source, so that a byte the converter refuses is skipped without losing the
// alignment of a UTF-16 text.
Result<std::string> convert(std::string_view in, const std::string& from, std::size_t unit) {
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::unexpected(errorf("unknown code page %q", from));

  static constexpr std::string_view kReplacementUTF8 = "\xEF\xBF\xBD";
  // The input goes to the converter a window at a time, so that the cost of one call
  // (and of any checking wrapped around it) never grows with what is left of a large file.
  static constexpr std::size_t kWindow = 64 * 1024;
  // A single-byte code page gives at most 3 bytes per byte; start near the common case
  // and double when the converter asks for more, which keeps the work linear.
  std::string out(std::min(in.size(), kWindow) * 3 / 2 + 16, '\0');
  std::size_t used = 0;
  const char* src = in.data();
  const char* const end = in.data() + in.size();

  auto grow = [&] { out.resize(out.size() * 2); };
  // Runs the converter on `*inleft` bytes at `*inbuf` (both nullptr to flush the state it
  // holds, such as a Hebrew letter kept back in case a vowel point combines with it).
  auto step = [&](const char** inbuf, std::size_t* inleft) -> int {
    char* dst = out.data() + used;
    std::size_t dstLeft = out.size() - used;
    const std::size_t r = ::iconv(cd, const_cast<char**>(inbuf), inleft, &dst, &dstLeft);
    used = static_cast<std::size_t>(dst - out.data());
    return r == static_cast<std::size_t>(-1) ? errno : 0;
  };
  auto flush = [&] {
    while (step(nullptr, nullptr) == E2BIG) grow();
  };

  while (src < end) {
    std::size_t window = std::min<std::size_t>(end - src, kWindow);
    const bool last = src + window == end;
    const int err = step(&src, &window);
    if (err == 0 || err == E2BIG) {
      if (err == E2BIG) grow();
      continue;
    }
    // A character cut by the window's edge is whole in the next window.
    if (err == EINVAL && !last) continue;
    if (err != EILSEQ && err != EINVAL) {
      ::iconv_close(cd);
      return std::unexpected(errorf("converting from %s: error %d", from, err));
    }
    // A byte the code page lacks, or an incomplete character at the very end. Whatever
    // the converter held back comes before the replacement.
    flush();
    if (out.size() - used < kReplacementUTF8.size()) grow();
    out.replace(used, kReplacementUTF8.size(), kReplacementUTF8);
    used += kReplacementUTF8.size();
    src += std::min<std::size_t>(unit, end - src);
  }
  flush();
  ::iconv_close(cd);
  out.resize(used);
  return out;
}

std::string_view codePageOf(std::string_view tag) {
  const Table& t = charsetTable();
  const auto it = t.find(tag);
  return it == t.end() ? std::string_view() : it->second;
}

}  // namespace


std::string langInName(std::string_view tag) {
  std::size_t start = 0;
  while (start <= tag.size()) {
    std::size_t end = tag.find_first_of("-._ ", start);
    if (end == std::string_view::npos) end = tag.size();
    if (end > start) {
      std::string part = uni::lower(tag.substr(start, end - start));
      if (!codePageOf(part).empty()) return part;
    }
    start = end + 1;
  }
  return "";
}

bool isUnicode(std::string_view bytes) { return startsWithUTF16Mark(bytes) || uni::valid(bytes); }

std::string_view scoreBytes(std::string_view bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 65536);
  std::uint64_t latin = 0, high = 0, heb = 0, cyr = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ++latin;
      continue;
    }
    ++high;
    if (b >= 0xE0 && b <= 0xFA) ++heb;
    if ((b >= 0xC0 && b <= 0xDF) || b == 0xFB || b == 0xFC || b == 0xFF) ++cyr;
  }
  if (high == 0) return "ascii";
  if (10 * high < 3 * (latin + high)) return "other";
  if (heb >= 10 && heb >= 20 * cyr && 10 * heb >= 7 * high) return "hebrew";
  if (high >= 10) return "cyrillic";
  return "other";
}

std::string SubtitleCharset(std::string_view tag, std::string_view content, std::string_view fallback) {
  if (isUnicode(content)) return "";
  const std::string lang = langInName(tag);
  if (!lang.empty()) {
    const std::string_view page = codePageOf(lang);
    return std::string(page == "CP1255" ? fallback : page);
  }
  const std::string_view score = scoreBytes(content);
  if (score == "cyrillic") return "CP1251";
  if (score == "other" && fallback == "CP1255") return "CP1252";
  return std::string(fallback);
}

Result<std::string> toUTF8(std::string_view content, std::string_view codepage) {
  if (codepage.empty()) {
    if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') return convert(content.substr(2), "UTF-16LE", 2);
    if (content.size() >= 2 && content[0] == '\xFE' && content[1] == '\xFF') return convert(content.substr(2), "UTF-16BE", 2);
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    // Told it is Unicode, but the output must be valid UTF-8 whatever the bytes were.
    return uni::sanitize(content);
  }
  // iconv reads the name as a C string; a name with a NUL in it would silently become
  // another one.
  if (codepage.find('\0') != std::string_view::npos) return std::unexpected(errorf("unknown code page %q", codepage));
  return convert(content, std::string(codepage), 1);
}

}  // namespace vimbrel::media
