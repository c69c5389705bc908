// The records store (record_store.h): its records in memory and in meta.json, and the
// ways they are read and dropped.
#include "meta/record_store.h"

#include <boost/json.hpp>

#include <filesystem>
#include <set>

#include "log/log.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::meta {

namespace {

// Guards the deletions in forget(): the name is joined to the art folder, and one such as
// "../meta.json" or "" would lead outside it or to the folder itself.
bool bareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The records of meta.json. Each record is read on its own: one that does not fit the
// record's shape is dropped (its title is fetched again), the others stay.
std::map<std::string, Meta> load(const std::string& path) {
  std::map<std::string, Meta> items;
  auto bytes = statefile::readIfPresent(path);
  if (!bytes || !*bytes) return items;
  auto parsed = json::parse(**bytes);
  if (!parsed || !parsed->is_object()) {
    // The raw bytes are handed over before the store starts empty, since the next save would write
    // over meta.json.
    statefile::keepUnreadable(path, **bytes);
    return items;
  }
  for (const auto& [key, value] : parsed->as_object()) {
    json::Reader r(value);
    Meta m;
    r.read(m);
    if (!r.ok() || !value.is_object()) continue;
    // Never stored: the answers fill them in their own copies.
    m.ratedBy.clear();
    m.top = 0;
    // If two keys become the same after the UTF-8 repair, emplace keeps the first record and drops
    // the later one.
    items.emplace(json::detail::toValidUtf8(std::string_view(key.data(), key.size())), std::move(m));
  }
  return items;
}

}  // namespace

RecordStore::RecordStore(std::string path, std::string artDir) : path_(std::move(path)), artDir_(std::move(artDir)) {
  if (!path_.empty()) items_ = load(path_);
}

std::string RecordStore::imdb(const std::string& key) const {
  ReaderLock lock(mu_);
  auto it = items_.find(key);
  return it == items_.end() ? std::string() : it->second.imdb;
}

std::map<std::string, Meta> RecordStore::titles() const {
  std::map<std::string, Meta> out;
  ReaderLock lock(mu_);
  for (const auto& [key, m] : items_) {
    if (m.missing) continue;
    Meta copy = m;
    copy.certAt = 0;
    copy.tmdb = 0;
    // The map keys stay, so the answer still shows which episodes exist; title, overview and
    // rating are blanked in the copy, not in items_.
    for (auto& [n, e] : copy.episodes) e = Episode{{}, {}, std::move(e.aired), 0};
    out.emplace_hint(out.end(), key, std::move(copy));
  }
  return out;
}

std::optional<Episode> RecordStore::episodeOf(const std::string& key, int season, int episode) const {
  ReaderLock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  // The numbers are joined without padding, as buildShow() writes them: season 1, episode 5 is
  // "1-5", not "01-05".
  auto ep = it->second.episodes.find(std::to_string(season) + "-" + std::to_string(episode));
  if (ep == it->second.episodes.end()) return std::nullopt;
  return ep->second;
}

std::optional<Meta> RecordStore::record(const std::string& key) const {
  ReaderLock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void RecordStore::forget(const std::vector<std::string>& keys) {
  // meta.json's lock first, for the whole of it: a write of newer records between the
  // encoding here and the write below would otherwise be undone by this one.
  MutexLock file(fileMu_);
  std::vector<std::string> dropped;
  std::set<std::string> kept;
  std::string text;
  std::optional<Error> encodeError;
  {
    WriterLock lock(mu_);
    bool any = false;
    for (const std::string& key : keys) {
      auto it = items_.find(key);
      if (it == items_.end()) continue;
      any = true;
      // The names are collected before the erase, which destroys the record they come from. A key
      // given twice is simply not found the second time.
      for (std::string& name : artNames(it->second)) dropped.push_back(std::move(name));
      items_.erase(it);
    }
    if (!any) return;
    // Collected only after all the keys are gone: a picture shared by two forgotten records is
    // deleted, one shared with a remaining record stays.
    for (const auto& [key, m] : items_) {
      for (std::string& name : artNames(m)) kept.insert(std::move(name));
    }
    // Encoded under the lock that covered the erase, so the text holds exactly the records left;
    // the slower disk work follows once readers are let in again.
    auto encoded = json::encode(items_);
    if (encoded) {
      text = std::move(*encoded);
    } else {
      encodeError = encoded.error();
    }
  }
  gen_.fetch_add(1);
  std::error_code ec;
  for (const std::string& name : dropped) {
    if (kept.contains(name) || !bareName(name)) continue;
    std::filesystem::remove(std::filesystem::path(artDir_) / name, ec);
    std::filesystem::path small = std::filesystem::path(artDir_) / "small";
    // The small copies carry the whole name plus ".jpg": "ab.png" has "480_ab.png.jpg" and
    // "200_ab.png.jpg". A file that is not there is no error, and ec is not looked at.
    std::filesystem::remove(small / ("480_" + name + ".jpg"), ec);
    std::filesystem::remove(small / ("200_" + name + ".jpg"), ec);
  }
  if (path_.empty()) return;
  // Records that cannot be encoded leave the file as it was: an empty text would lose them all.
  if (encodeError) {
    log::logf("save metadata: %v", *encodeError);
    return;
  }
  if (auto ok = safefile::WriteFile(path_, text, 0600); !ok) log::logf("save metadata: %v", ok.error());
}

void RecordStore::forgetMissing() {
  WriterLock lock(mu_);
  std::erase_if(items_, [](const auto& kv) { return kv.second.missing; });
}

Result<void> RecordStore::save() {
  MutexLock file(fileMu_);
  // Moves even when the encoding or the write then fails, because the changed records are already
  // what the readers see in memory.
  gen_.fetch_add(1);
  std::string text;
  {
    ReaderLock lock(mu_);
    auto encoded = json::encode(items_);
    if (!encoded) return std::unexpected(encoded.error());
    text = std::move(*encoded);
  }
  if (path_.empty()) return {};
  return safefile::WriteFile(path_, text, 0600);
}

std::optional<Certification> RecordStore::cert(const std::string& key) const {
  ReaderLock lock(mu_);
  auto it = items_.find(key);
  // A record without a label answers nothing rather than an empty label with its age.
  if (it == items_.end() || it->second.missing || it->second.cert.empty()) return std::nullopt;
  return Certification{it->second.cert, it->second.age};
}

void RecordStore::artOf(const ArtVisitor& visit) const {
  ReaderLock lock(mu_);
  std::vector<std::string> names;
  for (const auto& [key, m] : items_) {
    if (m.missing) continue;
    // One vector serves every record, so a visitor that needs the names after its call must copy
    // them.
    names.clear();
    names.push_back(m.poster);
    names.push_back(m.backdrop);
    names.push_back(m.card);
    names.push_back(m.logo);
    for (const Person& p : m.cast) names.push_back(p.photo);
    visit(key, m.cert, m.age, names);
  }
}

void RecordStore::idents(const IdentVisitor& visit) const {
  ReaderLock lock(mu_);
  for (const auto& [key, m] : items_) {
    if (m.missing) continue;
    Ident ident{m.title, m.year, 0, m.imdb};
    // Films only: the film database numbers films and series separately, so a series' number could
    // match a film's. A record with tmdb 0, pinned 550 and source "tmdb" gives 550; with source
    // "wikipedia" the pin is not used.
    if (key.starts_with("movie:")) {
      ident.tmdb = m.tmdb;
      if (ident.tmdb == 0 && m.pinned != 0 && m.source == "tmdb") ident.tmdb = m.pinned;
    }
    visit(key, ident);
  }
}

void RecordStore::read(const std::function<void(const Records&)>& fn) const {
  ReaderLock lock(mu_);
  fn(items_);
}

void RecordStore::change(const std::function<void(Records&)>& fn) {
  WriterLock lock(mu_);
  fn(items_);
}

// The answer holds for that instant only, as the lock is given back at once; one reader is enough
// to make it false.
bool RecordStore::writable() const {
  if (!mu_.tryLock()) return false;
  mu_.unlock();
  return true;
}

bool RecordStore::readable() const {
  if (!mu_.tryLockShared()) return false;
  mu_.unlockShared();
  return true;
}

}  // namespace vimbrel::meta
