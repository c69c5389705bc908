// The wish store: wishlist.json and its records, loading, saving and moving a profile's
// wishes, the picture names, and the hooks through which the rest of the server reaches
// discovery and the wish list.
#include <boost/json.hpp>
#include <charconv>
#include <filesystem>

#include "base/format.h"
#include "keys/keys.h"
#include "log/log.h"
#include "media/library.h"
#include "safefile/safefile.h"
#include "server/marks.h"
#include "server/server.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

// ---- records ----------------------------------------------------------------------------

void toJson(json::Writer& w, const wish& x) {
  w.beginObject();
  w.field("kind", x.kind);
  w.field("id", x.id);
  w.field("title", x.title);
  // A translated title is stored only when it differs: a wish with title "Dune" and titleEn "Dune"
  // is written without titleEn and so comes back with none. Code that needs the English name must
  // fall back to title.
  if (x.titleEn != x.title) w.fieldOmitEmpty("titleEn", x.titleEn);
  if (x.orig != x.title) w.fieldOmitEmpty("orig", x.orig);
  w.fieldOmitEmpty("year", x.year);
  w.fieldOmitEmpty("overview", x.overview);
  w.fieldOmitEmpty("genres", x.genres);
  w.fieldOmitEmpty("cert", x.cert);
  w.fieldOmitEmpty("age", x.age);
  w.fieldOmitEmpty("imdb", x.imdb);
  w.fieldOmitEmpty("poster", x.poster);
  w.fieldOmitEmpty("backdrop", x.backdrop);
  w.fieldOmitEmpty("trailer", x.trailer);
  w.fieldOmitEmpty("lang", x.lang);
  // Written even when zero, like kind, id and title. The value is in milliseconds, while an
  // arrival's `at` is in seconds, so the two cannot be compared directly.
  w.field("added", x.added);
  w.endObject();
}

// The names must stay the same as those toJson writes. Renaming one on one side only would lose
// that value at the next load and then at the next save.
void fromJson(json::Reader& r, wish& x) {
  r.field("kind", x.kind);
  r.field("id", x.id);
  r.field("title", x.title);
  r.field("titleEn", x.titleEn);
  r.field("orig", x.orig);
  r.field("year", x.year);
  r.field("overview", x.overview);
  r.field("genres", x.genres);
  r.field("cert", x.cert);
  r.field("age", x.age);
  r.field("imdb", x.imdb);
  r.field("poster", x.poster);
  r.field("backdrop", x.backdrop);
  r.field("trailer", x.trailer);
  r.field("lang", x.lang);
  r.field("added", x.added);
}

void toJson(json::Writer& w, const arrival& x) {
  w.beginObject();
  w.field("key", x.key);
  w.field("kind", x.kind);
  w.field("id", x.id);
  w.field("title", x.title);
  w.field("at", x.at);
  w.fieldOmitEmpty("seen", x.seen);
  w.endObject();
}

void fromJson(json::Reader& r, arrival& x) {
  r.field("key", x.key);
  r.field("kind", x.kind);
  r.field("id", x.id);
  r.field("title", x.title);
  r.field("at", x.at);
  r.field("seen", x.seen);
}

void toJson(json::Writer& w, const wishProfile& x) {
  w.beginObject();
  w.fieldOmitEmpty("wishes", x.wishes);
  w.fieldOmitEmpty("arrived", x.arrived);
  w.endObject();
}

void fromJson(json::Reader& r, wishProfile& x) {
  r.field("wishes", x.wishes);
  r.field("arrived", x.arrived);
}

// The root has a writer but no reader of its own: loadWishes reads through wishFile, which takes
// only `profiles`. `v` is therefore written to the file and not looked at when it is read.
void toJson(json::Writer& w, const wishData& x) {
  w.beginObject();
  w.field("v", x.v);
  w.field("profiles", x.profiles);
  w.endObject();
}

void toJson(json::Writer& w, const wishOut& x) {
  w.beginObject();
  w.field("kind", x.kind);
  w.field("id", x.id);
  w.field("title", x.title);
  w.fieldOmitEmpty("orig", x.orig);
  w.fieldOmitEmpty("year", x.year);
  w.fieldOmitEmpty("overview", x.overview);
  w.fieldOmitEmpty("genres", x.genres);
  w.fieldOmitEmpty("cert", x.cert);
  w.fieldOmitEmpty("poster", x.poster);
  w.fieldOmitEmpty("backdrop", x.backdrop);
  w.fieldOmitEmpty("trailer", x.trailer);
  // Neither age nor the IMDb id goes into this answer, and `wished` appears only when it is true,
  // so a reader has to take its absence as false.
  w.fieldOmitEmpty("wished", x.wished);
  w.fieldOmitEmpty("added", x.added);
  w.endObject();
}

namespace {

// The file as read: `profiles` may be missing.
struct wishFile {
  std::optional<std::map<std::string, wishProfile>> profiles;
};
void fromJson(json::Reader& r, wishFile& x) { r.field("profiles", x.profiles); }

}  // namespace

// ---- helpers ------------------------------------------------------------------------------

std::string lang(const http::Request& r) { return r.query("lang") == "he" ? "he" : ""; }

// `ok` stays false on each early return, so callers must test it before they use `id`, which is 0
// when the text was refused.
KindID kindID(const http::Request& r) {
  KindID k;
  k.kind = std::string(r.pathValue("kind"));
  const std::string_view text = r.pathValue("id");
  // Digits only: from_chars alone would also take a leading minus, so "-5" has to be stopped here,
  // along with "" and "7a".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return k;
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Catches numbers too large for 64 bits: "99999999999999999999" is all digits but lies above
  // 9223372036854775807, and from_chars reports it as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return k;
  k.id = id;
  k.ok = meta::validTitle(k.kind, id);
  return k;
}

std::string titleID(std::string_view kind, std::int64_t id) { return strf("%s:%d", kind, id); }

// `added` is left at 0 for the caller to set. titleEn and orig are blanked when they equal the
// title, the same rule the JSON writer applies, so a wish in memory matches one read back.
wish wishFrom(const meta::FoundDetail& d, const std::string& language) {
  wish x;
  x.kind = d.kind;
  x.id = d.id;
  x.title = d.title;
  x.titleEn = d.titleEn == d.title ? "" : d.titleEn;
  x.orig = d.orig == d.title ? "" : d.orig;
  x.year = d.year;
  x.overview = d.overview;
  x.genres = d.genres;
  x.cert = d.cert;
  x.age = d.age;
  x.imdb = d.imdb;
  x.poster = d.poster;
  x.backdrop = d.backdrop;
  x.trailer = d.trailer;
  x.lang = language;
  return x;
}

// The name depends on size and path alone, so the same picture gets the same name after a restart,
// and the w342 and w1280 forms of one path get different names. An empty result means there is no
// picture to offer.
std::string wishArtFile(std::string_view size, std::string_view path) {
  if (path.empty() || !meta::imageSize(size)) return "";
  std::string text(size);
  text += path;
  const std::string hex = media::idFor(text);
  if (hex.empty()) return "";
  return "w" + hex + ".jpg";
}

// ---- the store ----------------------------------------------------------------------------

void wishStore::save() {
  if (path.empty()) return;
  // The change stays in memory and is lost when the server stops, because the file on disk may
  // still hold wishes that this run never managed to read.
  if (keepFile) {
    log::logf("save wishlist: %v", errorf("%s could not be read, and is kept as it is", path));
    return;
  }
  // Encoding is finished before the file is touched, so a failure here leaves the earlier
  // wishlist.json as it was.
  auto text = json::encode(data);
  if (!text) {
    log::logf("save wishlist: %v", text.error());
    return;
  }
  if (auto written = safefile::WriteFile(path, *text, 0600); !written) {
    log::logf("save wishlist: %v", written.error());
  }
}

// Not const, since noteArt records the picture names it hands out. `wished` is not set here; a
// caller that needs it fills it in from wishedIDs.
wishOut wishStore::out(const wish& x) {
  wishOut o;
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
  // The sizes here must be the same as those in wishesArt. If they differed, names given out
  // before a restart would not be among those rebuilt at load.
  o.poster = noteArt("w342", x.poster, x.kind, x.id);
  o.backdrop = noteArt("w1280", x.backdrop, x.kind, x.id);
  return o;
}

std::set<std::string> wishStore::wishedIDs(const std::string& profileKey) const {
  std::set<std::string> ids;
  // Looked up with find rather than [], which would add an empty profile to the data, and to the
  // file at the next save, for each viewer who merely looks.
  auto it = data.profiles.find(profileKey);
  if (it == data.profiles.end()) return ids;
  for (const wish& x : it->second.wishes) ids.insert(titleID(x.kind, x.id));
  return ids;
}

std::map<std::string, wishArt> wishStore::wishesArt() const {
  std::map<std::string, wishArt> names;
  for (const auto& [key, p] : data.profiles) {
    for (const wish& x : p.wishes) {
      for (const auto& [size, picture] : {std::pair{"w342", &x.poster}, std::pair{"w1280", &x.backdrop}}) {
        if (std::string name = wishArtFile(size, *picture); !name.empty()) {
          // Wishes of several profiles that share a picture end in one entry, and the last one
          // visited sets kind and id. Size and path are the same for all of them, as the name is
          // made from these.
          names[name] = wishArt{size, *picture, x.kind, x.id};
        }
      }
    }
  }
  return names;
}

std::string wishStore::noteArt(const std::string& size, const std::string& picture, const std::string& kind,
                               std::int64_t id) {
  std::string name = wishArtFile(size, picture);
  // A known name keeps the kind and id it was first recorded with, and does not count against the
  // limit again.
  if (name.empty() || art.contains(name)) return name;
  // Search results name pictures without end; the wishes' own are what must stay known.
  if (art.size() >= maxArt) art = wishesArt();
  // Added after any reset, so the name being returned is known even when the table has just been
  // cut back to the wishes' own. Names from earlier searches stop resolving at that point, until
  // they are noted again.
  art[name] = wishArt{size, picture, kind, id};
  return name;
}

// ---- the server's side --------------------------------------------------------------------

std::string Server::tmdbKeyNow() const { return filmDatabaseKey(); }

// The hook is called without a check, so wireWishes must have run first: calling an empty
// std::function throws. The same holds for wishNowMs.
std::chrono::steady_clock::time_point Server::wishClock() const { return parts_.discover.clock(); }

std::int64_t Server::wishNowMs() const { return parts_.discover.nowMs(); }

// Wishes need both lookups switched on and a film database key. The configuration is copied once,
// so both tests see the same settings.
bool Server::wishOn() const {
  const Config cfg = config();
  return !cfg.NoLookup && !server::filmDatabaseKey(cfg, parts_.refresh).empty();
}

bool Server::wishFor(const http::Request& r) const { return guestOf(r) == nullptr && wishOn(); }

// Starts from nothing, so a second load cannot mix the wishes or picture names of two data
// folders. `gen` is left alone, so the number in wishGeneration does not go back to a value
// already given out. The lock is held throughout, file access included.
void Server::loadWishes() {
  std::lock_guard lock(wish_->mu);
  wishStore& ws = *wish_;
  ws.path = dataDir_.empty() ? "" : (std::filesystem::path(dataDir_) / "wishlist.json").string();
  ws.data = wishData{};
  ws.found.clear();
  ws.details.clear();
  ws.certs.clear();
  ws.art.clear();
  ws.calls.clear();
  ws.keepFile = false;
  if (ws.path.empty()) return;

  auto bytes = statefile::readIfPresent(ws.path);
  if (!bytes) {
    // A file that is there but cannot be read is moved aside rather than written over.
    if (!statefile::moveAside(ws.path, strf("cannot be read: %v", bytes.error()))) ws.keepFile = true;
    return;
  }
  // Reading succeeded but there is no file yet: the list starts empty, and the first save creates
  // it.
  if (!*bytes) return;
  wishFile file;
  // Loading goes on after a failed decode, using whatever profiles were read. keepFile is set only
  // when decodeKept reports failure, and from then on save leaves the file alone.
  if (!statefile::decodeKept(ws.path, **bytes, file)) ws.keepFile = true;
  if (!file.profiles) return;
  ws.data.profiles = std::move(*file.profiles);
  // Without this, pictures of stored wishes would be unknown by name until some answer passed
  // through noteArt again.
  ws.art = ws.wishesArt();
}

// Moves wishes and arrivals together to another profile key; "-" as the target drops them. Wishes
// already held under the target are replaced, not merged. An unknown source changes nothing and
// saves nothing.
void Server::moveWishes(const std::string& from, const std::string& to) {
  std::lock_guard lock(wish_->mu);
  wishStore& ws = *wish_;
  auto it = ws.data.profiles.find(from);
  if (it == ws.data.profiles.end()) return;
  // Taken out before the erase, which ends the iterator's life. This order also makes a move onto
  // the same key harmless: the entry is removed and then put back.
  wishProfile moved = std::move(it->second);
  ws.data.profiles.erase(it);
  if (to != "-") ws.data.profiles[to] = std::move(moved);
  ++ws.gen;
  ws.save();
}

// Answers with a number that changes whenever the arrivals to show may have changed. Nothing is
// removed here and nothing is saved; only the count of arrivals past their days is compared with
// the last one.
std::uint64_t Server::wishGeneration() {
  const std::int64_t now = wishNowMs() / 1000;
  std::lock_guard lock(wish_->mu);
  wishStore& ws = *wish_;
  // An arrival whose days ran out leaves the answer before the next check removes it.
  std::size_t expired = 0;
  for (const auto& [key, p] : ws.data.profiles) {
    for (const arrival& a : p.arrived) {
      // arrivalSeconds is 1209600, so an arrival at second 1000000 counts as run out from second
      // 2209600 on. The comparison must stay the exact opposite of the one that decides which
      // arrivals are shown.
      if (now - a.at >= arrivalSeconds) ++expired;
    }
  }
  if (expired != ws.expired) {
    ws.expired = expired;
    ++ws.gen;
  }
  return ws.gen;
}

// Fills only the hooks that are still empty, so ones set beforehand are kept and a second call
// changes nothing. The lambdas hold `this`, so the server must outlive each copy of these parts.
void Server::wireWishes() {
  DiscoverParts& d = parts_.discover;
  if (!d.clock) d.clock = [] { return std::chrono::steady_clock::now(); };
  if (!d.nowMs) {
    d.nowMs = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // The metadata store comes with the data folder (New); until then there is none to ask.
  auto noStore = [] { return errorf("discovery is not available"); };
  if (!d.search) {
    d.search = [this, noStore](const std::string& q, const std::string& l,
                               const std::string& key) -> Result<std::vector<meta::Found>> {
      // meta_ is tested at each call and not when the hook is made, so a store created after the
      // wiring is used without wiring again.
      if (!meta_) return std::unexpected(noStore());
      return meta_->Discover(q, l, key);
    };
  }
  if (!d.detail) {
    d.detail = [this, noStore](const std::string& kind, std::int64_t id, const std::string& l,
                               const std::string& key) -> Result<meta::FoundDetail> {
      if (!meta_) return std::unexpected(noStore());
      return meta_->DiscoverDetail(kind, id, l, key);
    };
  }
  if (!d.cert) {
    d.cert = [this, noStore](const std::string& kind, std::int64_t id,
                             const std::string& key) -> Result<meta::Certification> {
      if (!meta_) return std::unexpected(noStore());
      return meta_->DiscoverCert(kind, id, key);
    };
  }
  if (!d.picture) {
    d.picture = [this, noStore](const std::string& size, const std::string& p) -> Result<std::string> {
      if (!meta_) return std::unexpected(noStore());
      return meta_->FetchImage(size, p);
    };
  }
  if (!d.idents) {
    d.idents = [this](const IdentVisitor& visit) {
      // With no store there are simply no identities to visit. This hook has no way to return an
      // error, unlike the four above.
      if (meta_) meta_->Idents(visit);
    };
  }

  if (!parts_.refresh.checkWishArrivals) parts_.refresh.checkWishArrivals = [this] { checkWishArrivals(); };
  LibraryParts& lp = parts_.library;
  if (!lp.wishFor) lp.wishFor = [this](const http::Request& r) { return wishFor(r); };
  if (!lp.arrivalsFor) {
    lp.arrivalsFor = [this](const std::string& profileKey, const std::function<bool(std::string_view)>& shown) {
      std::vector<JSONText> out;
      for (const arrival& a : arrivalsFor(profileKey, shown)) {
        // An arrival that cannot be encoded is left out and the others are still answered.
        if (auto text = json::encode(a)) out.push_back(std::move(*text));
      }
      return out;
    };
  }
  if (!lp.wishGeneration) lp.wishGeneration = [this] { return wishGeneration(); };
}

}  // namespace vimbrel::server
