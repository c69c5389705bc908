// The facts of an item's file for the information panel (GET /api/media/{id}/fileinfo,
// library/library_handlers.cpp): the folder shown and the reply's encoding.
#include <cstdlib>

#include "base/text.h"
#include "server/answers.h"
#include "server/library/item_record.h"
#include "server/front/marks.h"

namespace vimbrel::server {

namespace {

// The elements of a path with "." gone and ".." taking the element before it away (at
// the top of an absolute path it goes itself); empty elements are dropped.
std::vector<std::string_view> cleanParts(std::string_view path, bool rooted) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    out.push_back(part);
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& parts, bool rooted) {
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

// The home folder cleaned, "" when unknown.
std::string cleanHome(std::string_view home) {
  if (home.empty()) return {};
  const bool rooted = home.front() == '/';
  return joined(cleanParts(home, rooted), rooted);
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> shownFolderFrom(std::string_view path, std::string_view home) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> folder = cleanParts(path, rooted);
  if (!folder.empty()) folder.pop_back();  // the file's own name
  const std::string dir = joined(folder, rooted);

  // Inside the home folder only the way down from it counts.
  std::string_view rest = dir;
  const std::string h = cleanHome(home);
  if (!h.empty() && (h.front() == '/') == rooted) {
    if (dir == h) return {};
    if (h != "/" && dir.size() > h.size() && dir.starts_with(h) && dir[h.size()] == '/') {
      rest = std::string_view(dir).substr(h.size() + 1);
    }
  }

  // Linux paths carry no volume name. "\" counts as a separator too, for folders named
  // the way another system would write them.
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  bool skipNext = false;
  while (start <= rest.size()) {
    std::size_t cut = rest.find_first_of("/\\", start);
    if (cut == std::string_view::npos) cut = rest.size();
    const std::string_view part = rest.substr(start, cut - start);
    start = cut + 1;
    if (part.empty()) continue;
    if (skipNext) {
      skipNext = false;  // the account name after Users or home
      continue;
    }
    if (text::equalsIgnoreCase(part, "users") || part == "home") {
      skipNext = true;
      continue;
    }
    if (part == "." || part == ".." || part.ends_with(':')) continue;
    kept.push_back(part);
  }
  const std::size_t from = kept.size() > 2 ? kept.size() - 2 : 0;
  return std::vector<std::string>(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end());
}

std::vector<std::string> shownFolder(std::string_view path) {
  static const std::string home = [] {
    const char* h = std::getenv("HOME");
    return std::string(h != nullptr ? h : "");
  }();
  return shownFolderFrom(path, home);
}

void toJson(json::Writer& w, const FileInfoReply& f) {
  const media::Info& i = *f.info;
  w.beginObject();
  w.field("name", baseName(i.Path));
  w.field("folder", f.folder);
  w.field("size", i.Size);
  w.field("duration", i.Duration);
  w.field("added", i.ModTime);
  w.field("container", i.Container);
  w.fieldOmitEmpty("video", i.Video);
  w.field("audio", i.Audio);
  w.field("subs", f.subs);
  w.key("read");
  w.beginObject();
  w.field("title", i.Title);
  w.fieldOmitEmpty("year", i.Year);
  w.fieldOmitEmpty("show", i.Show);
  w.fieldOmitEmpty("season", i.Season);
  w.fieldOmitEmpty("episode", i.Episode);
  w.endObject();
  w.fieldOmitEmpty("part", f.part);
  w.fieldOmitEmpty("edition", i.Edition);
  w.fieldOmitEmpty("episodeEnd", i.EpisodeEnd);
  w.endObject();
}

}  // namespace vimbrel::server
