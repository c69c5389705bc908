// Shared pieces of the name parser: the compiled patterns, the tables and small text
// helpers. Everything here is built once on first use and read-only afterwards.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "media/names.h"

namespace vimbrel::media::detail {

struct Patterns {
  // Normalising, tokens and film titles.
  RE2 siteWWW, siteBracket, siteDash, braceID, braceEd, brOpen, brClose, yearParen, h26x, audioCh;
  RE2 res, audio, chan, crc, partEnd, articleTail, genericTitle, hex;
  // Folders, home videos and episodes.
  RE2 seasonDir, specialDir, genericDir, seasonWord, seasonTok;
  RE2 homeZoom, homeDate, homeText, homeSeq, homeZoomN, homeHash;
  RE2 sxe, seasEp, nxm, hebSE, daily, dailyD, epWord, epBare, hebEp, abs, see, leadNum;
  Patterns();
};
const Patterns& patterns();

struct SvHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using WordSet = std::unordered_set<std::string, SvHash, std::equal_to<>>;

struct EditionPhrase {
  std::vector<std::string> words;
  std::string label;
};

const WordSet& strongTags();
const WordSet& weakTags();
const WordSet& plainWeak();
const std::vector<EditionPhrase>& editionPhrases();
const WordSet& genericDirs();
const std::vector<std::string>& months();

// Full match of an anchored (or not) pattern, with the groups the caller wants (group 0 is
// the whole match). Returns false when there is no match.
bool find(const RE2& re, std::string_view text, std::string_view* groups, int n);
inline bool matches(const RE2& re, std::string_view text) { return RE2::PartialMatch(text, re); }

std::string_view trimSpace(std::string_view s);  // ASCII and Unicode white space
// A whole non-negative decimal number of at most 8 digits (an optional "+" allowed); the
// bound keeps every number far from int overflow.
std::optional<int> smallNumber(std::string_view s);
int digitsValue(std::string_view digits);  // digits known to be 1 to 8 ASCII digits
bool isFiller(const Token& t);
bool isRealWord(const Token& t);
// realBefore[i]: a real word stands before position i (size tokens.size() + 1).
std::vector<char> realBefore(const std::vector<Token>& tokens);
std::string joinRawSpan(std::span<const Token> tokens);
std::string finishSpan(std::span<const Token> tokens);
bool isSeasonDir(std::string_view folder, int* season);

// What the parser reads from one folder name. A scan meets the same folders for every file
// in them, so each thread keeps the last few (keyed by name and year window; the result
// depends on nothing else).
struct FolderFacts {
  std::string name;
  int window = 0;  // maxYear() when read
  bool season = false;
  int seasonNo = 0;
  bool generic = false;
  DirName dir;
};
std::shared_ptr<const FolderFacts> folderFacts(std::string_view folder);
bool skipDir(const FolderFacts& f);  // a season or generic folder
bool strongCore(std::string_view raw, std::string_view core);

// The two halves of homeVideo, in its order: the dated, numbered and Zoom shapes, then
// the hash shape (a long run of letters and digits with no folder to give a title).
FolderFilm homeByName(std::string_view stem, const std::vector<std::string>& dirs);
FolderFilm homeByHash(std::string_view stem, const std::vector<std::string>& dirs);

// A release name written without separators ("TheDarkKnight2008BluRay1080p",
// "BreakingBadS01E01720pHDTV") cut in three: its title (the letters it starts with), a
// full episode marker ("S01E01", more episodes glued on) or a year, and the rest. A
// year counts only when nothing or a release word follows it, and a title of hex
// letters only is taken for a hash. `year` is the year cut at, or zero for a marker.
// Nothing when the name holds anything but ASCII letters and digits, or has no such cut.
struct Unglued {
  std::string title, mid, rest;
  int year = 0;
};
std::optional<Unglued> unglue(std::string_view stem);
// A glued title's words, parted where a small letter meets a capital ("TheDarkKnight"
// gives "The Dark Knight").
std::string capitalWords(std::string_view title);
bool hasAsciiDigit(std::string_view s);

}  // namespace vimbrel::media::detail
