// The order of attempts: home video by its dated, numbered or Zoom name; a release name
// without separators cut into words; home video by a hash name; episode in the file,
// episode in the folder, season folder, film.
#include "media/names_internal.h"
#include "media/unicode.h"

namespace vimbrel::media {

using namespace detail;

namespace {

// Every reading after the home-video shapes: episode in the file, episode in the
// folder, season folder, film.
void readRelease(Naming& n, std::string_view stem, const std::vector<std::string>& dirs) {
  Stripped st = stripGroup(tokenize(normalize(stem)));
  if (st.tokens.empty()) st.tokens.push_back(mkToken(trimSpace(stem)));
  const std::vector<Token>& tokens = st.tokens;

  bool inSeason = false;
  int dirSeason = 0;
  std::vector<std::string> showDirs;
  if (!dirs.empty()) {
    const auto nearest = folderFacts(dirs.front());
    if (nearest->season) {
      inSeason = true;
      dirSeason = nearest->seasonNo;
      showDirs.assign(dirs.begin() + 1, dirs.end());
    } else {
      const int named = nearest->dir.season;
      if (named > 0) {
        inSeason = true;
        dirSeason = named;
      }
      showDirs = dirs;
    }
  }

  const std::string text = joinRaw(tokens);
  const TitleScan sc = scanTitle(tokens);
  std::string fileTitle = finishSpan(std::span<const Token>(tokens).first(sc.end));

  const auto marker = findEpisode(text, st.grouped, inSeason, dirSeason);
  if (marker) {
    Naming e;
    if (fillEpisode(e, text, *marker, showDirs, dirSeason, inSeason, false)) {
      n = std::move(e);
      return;
    }
  }

  if (!marker && !usableTitle(fileTitle) && !dirs.empty()) {
    const std::string folderText = joinRaw(stripGroup(tokenize(normalize(dirs.front()))).tokens);
    if (auto fm = findEpisode(folderText, false, false, 0); fm && fm->start > 0) {
      const std::vector<std::string> beyond(dirs.begin() + 1, dirs.end());
      Naming e;
      if (fillEpisode(e, folderText, *fm, beyond, 0, false, true)) {
        n = std::move(e);
        return;
      }
    }
  }

  if (!marker && inSeason) {
    if (auto show = showFromDirs(showDirs)) {
      n.Show = std::move(show->title);
      n.Season = dirSeason;
      n.Year = sc.year != 0 ? sc.year : show->year;
      n.Title = std::move(fileTitle);
      return;
    }
  }

  n.Title = fileTitle;
  n.Year = sc.year;
  n.Edition = sc.edition;
  if (auto fd = nearestFilmDir(dirs)) {
    bool replaced = false;
    // "Arrival (2016)/Arrival.mkv": the folder names the same film, and its year is the
    // one the file leaves out.
    if (sc.year == 0 && fd->year != 0 && squash(fd->title) == squash(fileTitle)) n.Year = fd->year;
    if (!usableTitle(fileTitle)) {
      n.Title = fd->title;
      n.Year = fd->year != 0 ? fd->year : sc.year;
      replaced = true;
    } else if (sc.year == 0 && sceneShort(fileTitle) &&
               (fd->release || (fd->year != 0 && fileTitle.find('-') != std::string::npos)) &&
               squash(fd->title).find(squash(fileTitle)) == std::string::npos) {
      n.Title = fd->title;
      n.Year = fd->year;
      replaced = true;
    }
    if (replaced && sc.edition.empty()) n.Edition = fd->edition;
  }
}

// A name without separators that only the hash shape would take
// ("TheDarkKnight2008BluRay1080p"): read once cut into words, and kept when that
// reading finds the episode or the year it was cut at. The title's words are those of
// the film or show folder when it is the same title squashed ("Breaking Bad" for
// "breakingbad"), else the glued title parted at its capitals.
bool readGlued(Naming& n, std::string_view stem, const std::vector<std::string>& dirs) {
  const std::optional<Unglued> cut = unglue(stem);
  if (!cut) return false;
  const std::optional<DirName> fd = nearestFilmDir(dirs);
  std::string words = fd && squash(fd->title) == squash(cut->title) ? fd->title : capitalWords(cut->title);
  words.push_back(' ');
  words.append(cut->mid);
  if (!cut->rest.empty()) {
    words.push_back(' ');
    words.append(cut->rest);
  }
  Naming r;
  readRelease(r, words, dirs);
  const bool found = cut->year != 0 ? r.Year == cut->year : r.Episode != 0;
  if (!found) return false;
  n = std::move(r);
  return true;
}

}  // namespace

void parseName(Naming& n, std::string_view rawPath, std::string_view root) {
  n = Naming{};
  // Everything read from here on is valid UTF-8, so every result is too.
  const std::string path = uni::sanitize(rawPath);
  const std::string_view pv(path);
  const auto slash = pv.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? pv : pv.substr(slash + 1);
  const auto dot = base.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? base : base.substr(0, dot);

  const std::vector<std::string> dirs = dirsOf(pv, uni::sanitize(root));

  FolderFilm h = homeByName(stem, dirs);
  if (!h.ok) {
    h = homeByHash(stem, dirs);
    if (h.ok && readGlued(n, stem, dirs)) return;
  }
  if (h.ok) {
    n.Title = std::move(h.title);
    n.Year = h.year;
    n.Home = true;
    return;
  }
  readRelease(n, stem, dirs);
}

}  // namespace vimbrel::media
