#include "media/sidecars.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/format.h"
#include "base/os.h"
#include "media/charset.h"
#include "media/unicode.h"

namespace vimbrel::media {

namespace {

constexpr std::size_t kSniffBytes = 8192;

bool isSeparator(char c) { return c == '.' || c == ' ' || c == '-' || c == '_'; }

bool isVariantOrOtherLanguage(std::string_view part) {
  static constexpr std::array<std::string_view, 45> words = {
      // Words that stand beside or instead of a language ("foreign": the forced track
      // for the foreign-language parts, as the library answer reads it).
      "forced", "foreign", "sdh", "cc", "hi", "default", "full", "commentary", "signs", "songs", "sub", "subs",
      "subtitle", "subtitles", "captions", "closed", "hearing", "impaired", "hans", "hant",
      // Languages whose subtitles have no code page of their own here.
      "jpn", "kor", "zho", "chi", "tha", "vie", "ind", "msa", "hin", "ben", "tam", "tel", "lit", "lav", "est", "isl",
      "ice", "sqi", "alb", "hye", "arm", "kat", "geo", "fil", "lat"};
  for (std::string_view w : words)
    if (w == part) return true;
  return false;
}

bool twoLetters(std::string_view part) {
  return part.size() == 2 && part[0] >= 'a' && part[0] <= 'z' && part[1] >= 'a' && part[1] <= 'z';
}

// One unit of a name for comparing without regard to case: a code point lower-cased, or
// for a byte that is not valid UTF-8 the byte itself (kept apart from every code point so
// that two different invalid bytes never compare equal).
char32_t nextFolded(std::string_view s, std::size_t& i) {
  const std::size_t at = i;
  const char32_t c = uni::decode(s, i);
  if (c == uni::kReplacement && i == at + 1) return 0x110000 + static_cast<unsigned char>(s[at]);
  return uni::toLower(c);
}

// The byte offset in `name` just past a case-insensitive match of `stem` at its start,
// or nothing when `name` does not begin with `stem`. Lower-casing can change a
// character's length in bytes (U+0130 is two bytes, its lower case one), so the match
// walks both texts a character at a time and the offset is one of `name`'s own.
std::optional<std::size_t> afterStem(std::string_view name, std::string_view stem) {
  std::size_t i = 0, j = 0;
  while (j < stem.size()) {
    if (i >= name.size()) return std::nullopt;
    if (nextFolded(name, i) != nextFolded(stem, j)) return std::nullopt;
  }
  return i;
}

std::string_view trimSeparators(std::string_view s) {
  while (!s.empty() && isSeparator(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSeparator(s.back())) s.remove_suffix(1);
  return s;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Counts Hebrew letters and Latin letters A-Z, a-z.
struct Counts {
  std::size_t hebrew = 0;
  std::size_t latin = 0;
  void add(char32_t c) {
    if (c >= 0x05D0 && c <= 0x05EA) ++hebrew;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++latin;
  }
};

// How many bytes at the end of `s` are the start of a UTF-8 character that the sample's
// limit cut off: at most 3, and only bytes that a complete character could begin with.
std::size_t cutTail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto lead = static_cast<unsigned char>(s[s.size() - back]);
    if (lead >= 0x80 && lead < 0xC0) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if (lead >= 0xC2 && lead <= 0xDF) need = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) need = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) need = 4;
    if (need <= back) return 0;  // ASCII, an invalid byte, or a complete character
    if (back >= 2) {
      // The second byte's range depends on the first (no overlong forms, no surrogates,
      // nothing past U+10FFFF).
      const auto second = static_cast<unsigned char>(s[s.size() - back + 1]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (lead == 0xE0) lo = 0xA0;
      else if (lead == 0xED) hi = 0x9F;
      else if (lead == 0xF0) lo = 0x90;
      else if (lead == 0xF4) hi = 0x8F;
      if (second < lo || second > hi) return 0;
    }
    return back;
  }
  return 0;
}

}  // namespace

Result<std::string> readFileStart(const std::string& path, std::size_t max) {
  // Not blocking on open: a named pipe lying among the subtitles must not stall a scan.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errorf("opening %q: %s", path, os::errnoText(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errorf("opening %q: %s", path, os::errnoText(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(errorf("opening %q: not a regular file", path));
  }
  // The file's size sizes the buffer, so a large `max` costs nothing for a small file;
  // a file that grows while read still gives at most `max` bytes.
  std::string out(std::min(max, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))), '\0');
  std::size_t got = 0;
  while (got < max) {
    if (got == out.size()) out.resize(std::min(max, out.size() * 2 + 4096));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errorf("reading %q: %s", path, os::errnoText(err)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

bool sidecarTag(std::string_view rest) {
  if (rest.empty()) return true;
  if (!isSeparator(rest.front())) return false;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    if (end > start) {
      const std::string part = uni::lower(rest.substr(start, end - start));
      if (langInName(part).empty() && !isVariantOrOtherLanguage(part) && !twoLetters(part)) return false;
    }
    start = end + 1;
  }
  return true;
}

Sniff sniffHebrew(const std::string& path, const OpenSub& open) {
  const Result<std::string> read = open(path, kSniffBytes);
  if (!read) return {};
  // The hook may give more than asked; the sniff looks at the start only.
  const std::string_view sample = std::string_view(*read).substr(0, kSniffBytes);

  Counts n;
  const std::string_view text = sample.substr(0, sample.size() - cutTail(sample));
  if (uni::valid(text)) {
    for (std::size_t i = 0; i < text.size();) n.add(uni::decode(text, i));
  } else if (sample.size() >= 2 && ((sample[0] == '\xFF' && sample[1] == '\xFE') ||
                                    (sample[0] == '\xFE' && sample[1] == '\xFF'))) {
    const bool little = sample[0] == '\xFF';
    for (std::size_t i = 2; i + 1 < sample.size(); i += 2) {
      const auto a = static_cast<unsigned char>(sample[i]), b = static_cast<unsigned char>(sample[i + 1]);
      n.add(little ? char32_t(a | (b << 8)) : char32_t((a << 8) | b));
    }
  } else if (scoreBytes(sample) == "hebrew") {
    for (char ch : sample) {
      const auto b = static_cast<unsigned char>(ch);
      if (b >= 0xE0 && b <= 0xFA) ++n.hebrew;
      else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ++n.latin;
    }
  }
  return {.hebrew = n.hebrew > 20 && n.latin < n.hebrew, .readable = true};
}

std::pair<std::vector<Stream>, std::vector<SideFile>> withSidecars(const std::vector<Stream>& subs,
                                                                   const std::string& videoPath,
                                                                   const FolderSubs& folder,
                                                                   const std::vector<SideFile>& remembered,
                                                                   const OpenSub& open) {
  std::vector<Stream> out;
  for (const Stream& s : subs)
    if (!s.External) out.push_back(s);
  std::vector<SideFile> side;

  std::string_view video(videoPath);
  if (const auto slash = video.rfind('/'); slash != std::string_view::npos) video.remove_prefix(slash + 1);
  const std::string_view stem = video.substr(0, video.rfind('.'));  // npos: the whole name

  std::unordered_multimap<std::string_view, const SideFile*> byName;
  for (const SideFile& f : remembered) byName.emplace(f.Name, &f);
  auto rememberedFor = [&](const SubFile& sub) -> const SideFile* {
    const auto [from, to] = byName.equal_range(sub.name);
    for (auto it = from; it != to; ++it)
      if (it->second->Size == sub.size && it->second->ModTime == sub.mod) return it->second;
    return nullptr;
  };

  for (const SubFile& sub : folder.subs) {
    const std::string_view name(sub.name);
    const std::size_t dot = name.rfind('.');
    // Without an extension there is no codec to give the stream.
    if (dot == std::string_view::npos || dot + 1 == name.size()) continue;
    const std::string_view ext = name.substr(dot);
    const std::optional<std::size_t> after = afterStem(name, stem);
    if (!after || *after + ext.size() > name.size()) continue;
    const std::string_view rest = name.substr(*after, name.size() - ext.size() - *after);
    if (!sidecarTag(rest)) continue;

    Stream s;
    s.Codec = uni::lower(ext.substr(1));
    s.Text = true;
    s.External = true;
    s.Path = joinPath(folder.path, sub.name);
    s.Lang = std::string(trimSeparators(rest));
    if (s.Lang.empty()) {
      if (const SideFile* known = rememberedFor(sub)) {
        s.Lang = known->Lang;
        side.push_back(*known);
      } else {
        SideFile f{.Name = sub.name, .Size = sub.size, .ModTime = sub.mod, .Lang = ""};
        const Sniff sniff = sniffHebrew(s.Path, open);
        if (sniff.hebrew) f.Lang = s.Lang = "he";
        // An unreadable file is listed but not remembered, so the next pass tries again.
        if (sniff.readable) side.push_back(std::move(f));
      }
    }
    s.Index = static_cast<int>(out.size());
    out.push_back(std::move(s));
  }
  return {std::move(out), std::move(side)};
}

}  // namespace vimbrel::media
