// GET and POST /api/ages: the owner's age rules.
#include <optional>

#include "http/response.h"
#include "log/log.h"
#include "server/ages/ages.h"
#include "server/ages/limits.h"
#include "server/answers.h"
#include "server/settings/folders.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kBodyCap = 4096;
constexpr std::size_t kMaxKey = 300;

// The body of POST /api/ages.
struct SetAges {
  std::string key;
  std::optional<std::int64_t> age;  // null or absent: remove the title's rule
  std::string folder;
  bool fine = false;
};

template <class F>
void fields(F& f, SetAges& x) {
  f("key", x.key);
  f("age", x.age);
  f("folder", x.folder);
  f("fine", x.fine);
}

const char* const kUnread =
    "The age rules in ages.json cannot be read; until they can, profiles with an age limit see nothing.";

}  // namespace

void Ages::handleAges(http::Request&, http::ResponseWriter& w) {
  if (store_.unread() && !store_.reread()) {
    http::writeError(w, 500, kUnread);
    return;
  }
  const AgeRules rules = store_.rules();
  writeJSON(w, AgesAnswer{&rules});
}

void Ages::handleSetAges(http::Request& r, http::ResponseWriter& w) {
  if (limitOf(r) != nullptr) {
    http::writeError(w, 403, "A profile with a limit cannot change limits.");
    return;
  }
  SetAges q;
  if (!readJSON(r, kBodyCap, q) || q.key.empty() == q.folder.empty() || q.key.size() > kMaxKey) {
    http::writeError(w, 400, "bad request");
    return;
  }
  // A file that could not be read is read again first; one that still cannot be read is
  // not written over (its bytes are the owner's rules). One whose bytes were bad is kept
  // aside already and may be replaced by the rules the owner sets now.
  if (store_.unread() && !store_.reread() && store_.unreadable()) {
    http::writeError(w, 500, kUnread);
    return;
  }
  Result<void> saved;
  if (!q.key.empty()) {
    if (q.age && (*q.age < 0 || *q.age > kMaxRuleAge)) {
      http::writeError(w, 400, "bad age");
      return;
    }
    if (q.age && !store_.keyInLibrary(q.key)) {
      http::writeError(w, 400, "That title is not in the library.");
      return;
    }
    saved = store_.setTitle(q.key, q.age ? std::optional<int>(static_cast<int>(*q.age)) : std::nullopt);
  } else {
    // The folder rule of the settings: "/media/films" is not "/media/Films", which
    // would never contain a file of the library anyway. The media folder's own
    // (cleaned) spelling is stored.
    std::optional<std::string> media;
    const Config cfg = config_.config();
    for (const std::string& dir : cfg.mediaDirs()) {
      if (sameFolder(dir, q.folder)) {
        media = cleanFolder(dir);
        break;
      }
    }
    if (!media || media->empty()) {
      http::writeError(w, 400, "That is not one of the media folders.");
      return;
    }
    saved = store_.setFolder(*media, q.fine);
  }
  if (!saved) {
    http::writeError(w, 500, "The age rules could not be saved, so nothing was changed.");
    return;
  }
  w.writeHeader(204);
}

}  // namespace vimbrel::server
