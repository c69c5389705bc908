// Folder names: season folders, generic folders and film or show folders.
#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

namespace detail {

// Turns the folders above a video into what the name parser needs: which ones are season or
// generic folders, and what title, year, edition and season the others carry. dirsOf cuts the path
// into names, folderFacts reads a name through isSeasonDir, genericDir and parseDir and keeps the
// answer for its thread, and nearestFilmDir, showFromDirs and FolderTitle choose from those facts.
// Generic names are looked up after normalising and lower-casing, so a new word in this table must
// be in lower case.
const WordSet& genericDirs() {
  static const WordSet s{
      "movies", "movie", "films", "film", "tv", "tv shows", "tv series", "tvshows", "shows", "series", "video",
      "videos", "media", "downloads", "download", "incoming", "new", "anime", "cartoons", "documentaries", "bdmv",
      "stream", "playlist", "clipinf", "backup", "bluray", "blu-ray", "hd", "uhd", "4k", "subs", "subtitles", "sub",
      "dcim", "camera", "camera roll", "misc", "temp", "tmp", "torrents", "complete", "סרטים", "סדרות", "סרט",
      "סדרה", "מדיה", "הורדות", "וידאו", "סרטונים", "plex", "library", "my videos", "my movies", "my shows",
      "watch", "to watch", "unsorted", "sorted", "other", "private", "home", "movies and tv", "pictures", "sent",
      "whatsapp video", "whatsapp", "recordings", "zoom", "screen recordings", "screenrecordings", "dji", "gopro",
      "internal storage", "storage", "sdcard"};
  return s;
}

bool isSeasonDir(std::string_view folder, int* season) {
  const auto& p = patterns();
  const std::string n = normalize(folder);
  if (matches(p.specialDir, n)) {
    const std::string l = uni::lower(n);
    // "Extras" and "Extra" do not become season 0 here, even when the pattern accepts them; they
    // still go through the season pattern below. *season is written only when the result is true.
    if (l != "extras" && l != "extra") {
      *season = 0;
      return true;
    }
  }
  std::string_view g[2];
  if (find(p.seasonDir, n, g, 2)) {
    *season = digitsValue(g[1]);
    return true;
  }
  return false;
}

}  // namespace detail

namespace {

// Path components with "." and empty ones left out and ".." applied, as a cleaned path
// has them.
std::vector<std::string_view> components(std::string_view path) {
  // The views point into `path`, which must outlive them.
  std::vector<std::string_view> out;
  const bool absolute = !path.empty() && path[0] == '/';
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view c = path.substr(i, j - i);
    if (c.empty() || c == ".") {
      // nothing
    } else if (c == "..") {
      // "/a/../b" gives b alone. In a relative path a ".." with nothing left to remove is kept, so
      // "a/../../b" gives "..", "b"; at the top of an absolute path it is dropped.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(c);
      }
    } else {
      out.push_back(c);
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> dirsOf(std::string_view path, std::string_view root) {
  std::vector<std::string> out;
  const auto comps = components(path);
  // The last component is the file itself, so one component means no folder.
  if (comps.size() < 2) return out;
  std::size_t lowest = 0;  // folders at indices below this do not count
  if (!root.empty()) {
    const auto rc = components(root);
    // Whole components are compared, so a root /mnt/disk1 does not cover /mnt/disk10. A root that
    // does not contain the file is ignored and `lowest` stays 0.
    bool under = rc.size() < comps.size();
    for (std::size_t i = 0; under && i < rc.size(); ++i) under = rc[i] == comps[i];
    if (under) lowest = rc.size();
  }
  // k starts at the file and is lowered before its first use. /m/TV/Show/Season 1/e.mkv with root
  // /m/TV has five components and lowest 2, which gives "Season 1", then "Show".
  for (std::size_t k = comps.size() - 1; k-- > lowest && out.size() < 4;) {
    if (comps[k] == "..") break;
    out.emplace_back(comps[k]);
  }
  return out;
}

std::optional<int> seasonOfDir(std::string_view folder) {
  int s = 0;
  if (isSeasonDir(folder, &s)) return s;
  return std::nullopt;
}

bool genericDir(std::string_view folder) {
  const std::string l = uni::lower(normalize(folder));
  if (l.empty() || genericDirs().contains(l)) return true;
  if (matches(patterns().genericDir, l)) return true;
  return !hasLetterOrDigit(l);
}

DirName parseDir(std::string_view folder) {
  DirName d;
  auto tokens = stripGroup(tokenize(normalize(folder))).tokens;
  // Runs before the season cut below, so a tag standing after the season word still marks a
  // release folder.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (strongTok(tokens[i])) {
      d.release = true;
      break;
    }
  }
  const auto& p = patterns();
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const std::string_view c = tokens[i].core;
    if (!matches(p.seasonTok, c)) continue;
    const bool hasNext = i + 1 < tokens.size();
    std::string_view g[2];
    if (find(p.seasonWord, c, g, 2)) {
      // When the next core starts with "-", the season stays 0, but the title is still cut here.
      if (!(hasNext && tokens[i + 1].core.starts_with('-'))) d.season = digitsValue(g[1]);
    } else if ((c == "season" || c == "seasons" || c == "saison" || c == "staffel" || c == "temporada") && hasNext) {
      // A negative or absurdly long number is no season.
      if (auto n = smallNumber(tokens[i + 1].core)) d.season = *n;
    }
    // i is at least 1, so a word is left for the title. Everything from the season word on goes,
    // whether or not a number was read.
    tokens.resize(i);
    break;
  }
  if (tokens.empty()) return d;
  const TitleScan sc = scanTitle(tokens);
  d.title = finishSpan(std::span<const Token>(tokens).first(sc.end));
  d.year = sc.year;
  d.edition = sc.edition;
  return d;
}

namespace detail {

bool skipDir(const FolderFacts& f) { return f.season || f.generic; }

// Returns shared ownership, so a caller's facts stay valid after their slot is reused. The slots
// are filled in turn: a ninth distinct folder replaces the one read first.
std::shared_ptr<const FolderFacts> folderFacts(std::string_view folder) {
  constexpr std::size_t kKept = 8;
  thread_local std::shared_ptr<const FolderFacts> kept[kKept];
  thread_local std::size_t next = 0;
  // The year window is part of the key because a year is recognised only inside it; a process
  // running past New Year must read the folder afresh.
  const int window = maxYear();
  for (const auto& k : kept)
    if (k && k->window == window && k->name == folder) return k;
  auto f = std::make_shared<FolderFacts>();
  f->name.assign(folder);
  f->window = window;
  f->season = isSeasonDir(folder, &f->seasonNo);
  f->generic = genericDir(folder);
  f->dir = parseDir(folder);
  kept[next] = f;
  next = (next + 1) % kKept;
  return f;
}

}  // namespace detail

std::optional<DirName> nearestFilmDir(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    const auto f = folderFacts(d);
    if (skipDir(*f)) continue;
    if (!f->dir.title.empty() && usableTitle(f->dir.title)) return f->dir;
  }
  return std::nullopt;
}

std::optional<ShowName> showFromDirs(const std::vector<std::string>& dirs) {
  auto d = nearestFilmDir(dirs);
  if (!d) return std::nullopt;
  // Moves out of the local copy, not out of the kept facts.
  return ShowName{std::move(d->title), d->year};
}

FolderFilm FolderTitle(std::string_view folder) {
  const auto f = folderFacts(uni::sanitize(folder));
  if (skipDir(*f) || !usableTitle(f->dir.title)) return {};
  return FolderFilm{f->dir.title, f->dir.year, true};
}

}  // namespace vimbrel::media
