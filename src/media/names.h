// Reading a video's title, year, season, episode, air date and edition from its file
// name and the folders above it. Pure text functions: no state, no failures; texts are
// UTF-8. An invalid byte is never read past or out of range: normalising (and parseName,
// dirsOf's callers, FolderTitle) replaces each one by U+FFFD, so every result is valid
// UTF-8. A stray 0x01 byte (the dot marker) in a name is dropped when normalising. Every
// pattern is compiled once with RE2 (linear time: no backtracking) and every table is
// built once and read-only.
//
// Linux paths: "/" separates folders. A file's folders count only below its media root
// (the configured folder it was found in), so a file lying directly in /home/NAME/Videos
// or /mnt/disk1 never takes a title from a folder outside the library; without a root,
// the four folders above the file count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::media {

// The fields of an item record that the names fill (the library's Info holds them).
struct Naming {
  std::string Title;    // always set: film title, episode display title or home-video label
  int Year = 0;
  std::string Show;     // the series of an episode or of a video in a season folder
  int Season = 0;
  int Episode = 0;
  int EpisodeEnd = 0;   // the last episode of a multi-episode file, when above Episode
  std::string Aired;    // "YYYY-MM-DD" of a dated episode
  std::string Edition;  // a film's edition labels
  bool Home = false;    // a home video

  bool operator==(const Naming&) const = default;
};

// ---- Normalising, tokens and film titles ----

// The byte that stands for a dot that must survive normalising (initials, "5.1").
inline constexpr char kDotMarker = '\x01';

struct Token {
  std::string raw;   // the word, dot markers turned back into "."
  std::string core;  // raw without surrounding brackets and punctuation, lower-cased

  bool operator==(const Token&) const = default;
};

std::string normalize(std::string_view name);
std::vector<Token> tokenize(std::string_view line);
Token mkToken(std::string_view word);
std::vector<Token> splitGlued(const Token& t);
std::string joinRaw(const std::vector<Token>& tokens);

struct Stripped {
  std::vector<Token> tokens;
  bool grouped = false;  // leading release-group brackets were removed
};
Stripped stripGroup(std::vector<Token> tokens);

// The year when the core is a year of the window (1880 to maxYear()).
std::optional<int> yearOf(std::string_view core);
int maxYear();  // the current local year plus 1

bool strongTok(const Token& t);
struct Weak {
  int n = 0;          // tokens of the weak tag starting there; 0 for none
  std::string label;  // the edition label of an edition phrase; "" for a plain weak word
};
Weak weakPhrase(const std::vector<Token>& tokens, std::size_t i);
bool isTag(const std::vector<Token>& tokens, std::size_t i);
bool tagish(const std::vector<Token>& tokens, std::size_t i);

struct TitleScan {
  std::size_t end = 0;  // how many leading tokens form the title
  int year = 0;
  std::string edition;
};
TitleScan scanTitle(const std::vector<Token>& tokens);
std::string finishTitle(const std::vector<Token>& title);
std::string tidy(std::string_view text);
bool usableTitle(std::string_view title);
bool sceneShort(std::string_view title);
std::string squash(std::string_view text);
bool hasLetter(std::string_view text);
bool oneLetter(std::string_view text);
// The folded form of one character (a code point), or nothing when it is dropped.
std::optional<std::string> fold(char32_t c);
std::string stripSite(std::string_view text);
std::string protectInitials(std::string_view text);

// ---- Episodes, folders and home videos ----

struct DirName {
  std::string title;
  int year = 0;
  std::string edition;
  bool release = false;  // a strong tag after the first token: a release folder
  int season = 0;
};

struct EpMatch {
  std::size_t start = 0;  // byte positions in the text
  std::size_t end = 0;
  int season = 0;         // the year for a dated episode
  int ep = 0;             // month x 100 + day for a dated episode
  int epEnd = 0;
  std::string aired;
  bool seasonFromDir = false;
};

// Fills `n` from the video's full path; `root` is the media folder it was found in ("" =
// none known). Clears every field first, so nothing of an earlier scan survives.
void parseName(Naming& n, std::string_view path, std::string_view root = {});

struct FolderFilm {
  std::string title;
  int year = 0;
  bool ok = false;
};
FolderFilm FolderTitle(std::string_view folder);

// The names of up to four folders above the file, nearest first, none at or above root.
std::vector<std::string> dirsOf(std::string_view path, std::string_view root = {});
std::optional<int> seasonOfDir(std::string_view folder);
bool genericDir(std::string_view folder);
bool hasLetterOrDigit(std::string_view text);
DirName parseDir(std::string_view folder);
std::optional<DirName> nearestFilmDir(const std::vector<std::string>& dirs);
struct ShowName {
  std::string title;
  int year = 0;
};
std::optional<ShowName> showFromDirs(const std::vector<std::string>& dirs);
FolderFilm homeVideo(std::string_view stem, const std::vector<std::string>& dirs);
std::string dateText(int year, int month, int day, std::string_view hour, std::string_view minute,
                     std::string_view second);
std::string labelOf(std::string_view prefix);
std::string folderLabel(const std::vector<std::string>& dirs);
std::optional<EpMatch> findEpisode(std::string_view text, bool grouped, bool inSeasonDir, int dirSeason);
struct EpisodeRun {
  int last = 0;
  std::size_t end = 0;
};
EpisodeRun tailEpisodes(std::string_view text, std::size_t pos, int ep);
bool fillEpisode(Naming& n, std::string_view text, const EpMatch& m, const std::vector<std::string>& showDirs,
                 int dirSeason, bool inSeasonDir, bool fromDir);

}  // namespace vimbrel::media
