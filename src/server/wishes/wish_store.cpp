// The wish store: loading and saving wishlist.json, the answers' form of a wish, and the
// picture names.
#include <optional>

#include "base/format.h"
#include "log/log.h"
#include "media/library.h"
#include "safefile/safefile.h"
#include "server/wishes/wish_store_internal.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

// The file as read: `profiles` may be missing.
struct WishFile {
  // Kept optional so that load can tell a file without `profiles` from one whose map is empty.
  std::optional<std::map<std::string, WishProfile>> profiles;
};
template <class F>
void fields(F& f, WishFile& x) {
  // The file's `v` is not read; the next save writes the store's own value.
  f("profiles", x.profiles);
}

}  // namespace

// Size and path are hashed as one text, such as "w342/a.jpg", so each size of a picture gets its
// own name. The name ends in .jpg even for a PNG; serveArt takes the content type from the path
// instead.
std::string wishArtFile(std::string_view size, std::string_view path) {
  if (path.empty() || !meta::imageSize(size)) return "";
  std::string text(size);
  text += path;
  const std::string hex = media::idFor(text);
  if (hex.empty()) return "";
  return "w" + hex + ".jpg";
}

// ---- the store ----------------------------------------------------------------------------

Result<void> WishStore::save() {
  if (path.empty()) return {};
  Result<void> saved;
  // Failing here, rather than quietly skipping the write, makes change() take the new wish back,
  // so the list cannot be changed through it for the rest of the run.
  if (keepFile) {
    saved = fail(errorf("%s could not be read, and is kept as it is", path));
  } else if (auto text = json::encode(data); !text) {
    saved = fail(text.error());
  } else {
    saved = safefile::WriteFile(path, *text, 0600);
  }
  if (!saved) log::logf("save wishlist: %v", saved.error());
  return saved;
}

WishOut WishStore::out(const Wish& x) {
  WishOut o;
  o.kind = x.kind;
  o.id = x.id;
  o.title = x.title;
  o.orig = x.orig;
  o.year = x.year;
  o.overview = x.overview;
  o.genres = x.genres;
  o.cert = x.cert;
  o.trailer = x.trailer;
  o.added = x.added;
  // Noting the pictures is what makes their names servable: serveArt looks a name up in `art` and
  // answers not found for one it does not hold.
  o.poster = noteArt("w342", x.poster, x.kind, x.id);
  o.backdrop = noteArt("w1280", x.backdrop, x.kind, x.id);
  return o;
}

std::set<std::string> WishStore::wishedIDs(const std::string& profileKey) const {
  std::set<std::string> ids;
  auto it = data.profiles.find(profileKey);
  if (it == data.profiles.end()) return ids;
  for (const Wish& x : it->second.wishes) ids.insert(titleID(x.kind, x.id));
  return ids;
}

std::map<std::string, WishArt> WishStore::wishesArt() const {
  std::map<std::string, WishArt> names;
  for (const auto& [key, p] : data.profiles) {
    for (const Wish& x : p.wishes) {
      for (const auto& [size, picture] : {std::pair{"w342", &x.poster}, std::pair{"w1280", &x.backdrop}}) {
        if (std::string name = wishArtFile(size, *picture); !name.empty()) {
          // A title wished by several profiles gives the same names, and so one entry for each
          // picture.
          names[name] = WishArt{size, *picture, x.kind, x.id};
        }
      }
    }
  }
  return names;
}

std::string WishStore::noteArt(const std::string& size, const std::string& picture, const std::string& kind,
                               std::int64_t id) {
  std::string name = wishArtFile(size, picture);
  if (name.empty() || art.contains(name)) return name;
  // Search results name pictures without end; the wishes' own are what must stay known.
  if (art.size() >= maxArt) art = wishesArt();
  // When the table was full, names shown only by earlier searches have just been dropped, and
  // serveArt does not find them until an answer notes them again.
  art[name] = WishArt{size, picture, kind, id};
  return name;
}

void WishStore::load(std::string file) {
  path = std::move(file);
  if (path.empty()) return;

  auto bytes = statefile::readIfPresent(path);
  if (!bytes) {
    // A file that is there but cannot be read is moved aside rather than written over.
    if (!statefile::moveAside(path, strf("cannot be read: %v", bytes.error()))) keepFile = true;
    return;
  }
  // No file yet is no failure: the list starts empty, and the first save creates it.
  if (!*bytes) return;
  WishFile read;
  if (!statefile::decodeKept(path, **bytes, read)) keepFile = true;
  // Leaves the store's empty list in place when the file gave no profiles.
  if (!read.profiles) return;
  data.profiles = std::move(*read.profiles);
  // Fills the picture names from the loaded wishes, so their pictures can be served after a
  // restart before any answer has noted them.
  art = wishesArt();
}

}  // namespace vimbrel::server
