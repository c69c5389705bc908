// The server's side of the age store: its wiring, GET and POST /api/ages and the
// certification loop.
#include <optional>

#include "http/response.h"
#include "log/log.h"
#include "server/ages.h"
#include "server/answers.h"
#include "server/limits.h"
#include "server/server.h"
#include "server/settings.h"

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

void fromJson(json::Reader& r, SetAges& s) {
  r.field("key", s.key);
  r.field("age", s.age);
  r.field("folder", s.folder);
  r.field("fine", s.fine);
}

const char* const kUnread =
    "The age rules in ages.json cannot be read; until they can, profiles with an age limit see nothing.";

}  // namespace

void Server::wireAges() {
  ages_ = std::make_unique<AgeStore>();
  AgeSources& src = ages_->sources;
  src.items = [this] { return lib_->List(); };
  src.itemsGeneration = [this] { return lib_->Generation(); };
  src.now = [clock = parts_.clock] { return clock->unixSeconds(); };
  src.friendKeyKnown = parts_.friendKeyKnown;
  src.friendKeyOK = parts_.friendKeyOK;
  // Every check of an age goes to the store, unless a test stands in for it.
  if (!parts_.ageOK) parts_.ageOK = [](const AgeLimit& limit, const media::Info& item) { return shownTo(&limit, item); };
  if (!parts_.library.applyOwnAges) parts_.library.applyOwnAges = [this](MetaMap& m) { ages_->applyOwnAges(m); };
  if (!parts_.library.agesGeneration) parts_.library.agesGeneration = [this] { return ages_->generation(); };
  if (!parts_.artAllowed) {
    parts_.artAllowed = [](const http::Request& r, std::string_view name) { return artAllowed(limitOf(r), name); };
  }
  // The statistics go by the profile's own level.
  if (!parts_.stats.limitHides) {
    parts_.stats.limitHides = [this](const std::string& profileKey) -> TitleTest {
      const int max = viewers_->profileMax(profileKey);
      if (max < 0) return {};
      return [limit = AgeLimit{ages_.get(), max}](std::string_view key) { return !shownTo(&limit, key); };
    };
  }
}

void Server::handleAges(http::Request&, http::ResponseWriter& w) {
  if (ages_->unread() && !ages_->reread()) {
    http::writeError(w, 500, kUnread);
    return;
  }
  const AgeRules rules = ages_->rules();
  writeJSON(w, AgesAnswer{&rules});
}

void Server::handleSetAges(http::Request& r, http::ResponseWriter& w) {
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
  if (ages_->unread() && !ages_->reread() && ages_->unreadable()) {
    http::writeError(w, 500, kUnread);
    return;
  }
  Result<void> saved;
  if (!q.key.empty()) {
    if (q.age && (*q.age < 0 || *q.age > kMaxRuleAge)) {
      http::writeError(w, 400, "bad age");
      return;
    }
    if (q.age && !ages_->keyInLibrary(q.key)) {
      http::writeError(w, 400, "That title is not in the library.");
      return;
    }
    saved = ages_->setTitle(q.key, q.age ? std::optional<int>(static_cast<int>(*q.age)) : std::nullopt);
  } else {
    const std::string folder = cleanFolder(q.folder);
    // The media folder's own spelling is kept: paths here compare with letter case, so
    // a folder stored as the owner typed it ("/media/films" for "/media/Films") would
    // never contain a file. An exact match wins over one that differs in case only.
    std::optional<std::string> media;
    const Config cfg = config();
    for (const std::string& dir : cfg.mediaDirs()) {
      const std::string clean = cleanFolder(dir);
      if (clean == folder) {
        media = clean;
        break;
      }
      if (!media && sameFolderName(clean, folder)) media = clean;
    }
    if (folder.empty() || !media) {
      http::writeError(w, 400, "That is not one of the media folders.");
      return;
    }
    saved = ages_->setFolder(*media, q.fine);
  }
  if (!saved) {
    http::writeError(w, 500, "The age rules could not be saved, so nothing was changed.");
    return;
  }
  w.writeHeader(204);
}

void Server::RunRatings(std::stop_token stop, RatingsLoop loop) {
  loop.key = [this]() -> std::optional<std::string> {
    const Config cfg = config();
    if (cfg.NoLookup) return std::nullopt;
    return server::filmDatabaseKey(cfg, parts_.refresh);
  };
  loop.topUp = [this](const std::string& key) {
    return ages_->sources.topUpCerts ? ages_->sources.topUpCerts(key, 20) : 0;
  };
  loop.retry = [this](const std::string& key) {
    return ages_->sources.retryMisses ? ages_->sources.retryMisses(key, 3) : 0;
  };
  runRatings(loop, stop);
}

}  // namespace vimbrel::server
