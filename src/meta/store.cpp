// The metadata store: its records in memory and in meta.json, and the ways they are read
// and dropped.
#include "meta/store.h"

#include <boost/json.hpp>

#include <filesystem>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "net/services.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::meta {

namespace {

// Held around every write of meta.json, so that two writes never overlap and the last
// one written is the last one encoded.
std::mutex fileMu;

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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
    items.emplace(json::detail::toValidUtf8(std::string_view(key.data(), key.size())), std::move(m));
  }
  return items;
}

}  // namespace

Bases Bases::fromServices() {
  Bases b;
  b.TVMaze = net::baseAddress("TVMAZE");
  b.TMDB = net::baseAddress("TMDB");
  b.TMDBImage = net::baseAddress("TMDB_IMAGE");
  b.Wikipedia = net::baseAddress("WIKIPEDIA");
  b.Wikidata = net::baseAddress("WIKIDATA");
  return b;
}

Store::Store(std::string p, std::string a, Bases b)
    : path(std::move(p)), artDir(std::move(a)), bases(std::move(b)) {
  now = systemNow;
  pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!path.empty()) items = load(path);
}

void Store::SetAllowed(AllowedFunc f) {
  std::unique_lock lock(mu);
  allowed = std::move(f);
}

AllowedFunc Store::allowedFunc() const {
  std::shared_lock lock(mu);
  return allowed;
}

std::string Store::IMDb(const std::string& key) const {
  std::shared_lock lock(mu);
  auto it = items.find(key);
  return it == items.end() ? std::string() : it->second.imdb;
}

std::map<std::string, Meta> Store::Titles() const {
  std::map<std::string, Meta> out;
  std::shared_lock lock(mu);
  for (const auto& [key, m] : items) {
    if (m.missing) continue;
    Meta copy = m;
    copy.certAt = 0;
    copy.tmdb = 0;
    for (auto& [n, e] : copy.episodes) e = Episode{{}, {}, std::move(e.aired), 0};
    out.emplace_hint(out.end(), key, std::move(copy));
  }
  return out;
}

std::optional<Episode> Store::EpisodeOf(const std::string& key, int season, int episode) const {
  std::shared_lock lock(mu);
  auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  auto ep = it->second.episodes.find(std::to_string(season) + "-" + std::to_string(episode));
  if (ep == it->second.episodes.end()) return std::nullopt;
  return ep->second;
}

std::optional<Meta> Store::record(const std::string& key) const {
  std::shared_lock lock(mu);
  auto it = items.find(key);
  if (it == items.end()) return std::nullopt;
  return it->second;
}

void Store::Forget(const std::vector<std::string>& keys) {
  // meta.json's lock first, for the whole of it: a write of newer records between the
  // encoding here and the write below would otherwise be undone by this one.
  std::lock_guard file(fileMu);
  std::vector<std::string> dropped;
  std::set<std::string> kept;
  std::string text;
  std::optional<Error> encodeError;
  {
    std::unique_lock lock(mu);
    bool any = false;
    for (const std::string& key : keys) {
      auto it = items.find(key);
      if (it == items.end()) continue;
      any = true;
      for (std::string& name : artNames(it->second)) dropped.push_back(std::move(name));
      items.erase(it);
    }
    if (!any) return;
    for (const auto& [key, m] : items) {
      for (std::string& name : artNames(m)) kept.insert(std::move(name));
    }
    auto encoded = json::encode(items);
    if (encoded) {
      text = std::move(*encoded);
    } else {
      encodeError = encoded.error();
    }
  }
  gen.fetch_add(1);
  std::error_code ec;
  for (const std::string& name : dropped) {
    if (kept.contains(name) || !bareName(name)) continue;
    std::filesystem::remove(std::filesystem::path(artDir) / name, ec);
    std::filesystem::path small = std::filesystem::path(artDir) / "small";
    std::filesystem::remove(small / ("480_" + name + ".jpg"), ec);
    std::filesystem::remove(small / ("200_" + name + ".jpg"), ec);
  }
  if (path.empty()) return;
  // Records that cannot be encoded leave the file as it was: an empty text would lose them all.
  if (encodeError) {
    log::logf("save metadata: %v", *encodeError);
    return;
  }
  if (auto ok = safefile::WriteFile(path, text, 0600); !ok) log::logf("save metadata: %v", ok.error());
}

void Store::ForgetMissing() {
  std::unique_lock lock(mu);
  std::erase_if(items, [](const auto& kv) { return kv.second.missing; });
}

Result<void> Store::writeItems() {
  std::lock_guard file(fileMu);
  gen.fetch_add(1);
  std::string text;
  {
    std::shared_lock lock(mu);
    auto encoded = json::encode(items);
    if (!encoded) return std::unexpected(encoded.error());
    text = std::move(*encoded);
  }
  if (path.empty()) return {};
  return safefile::WriteFile(path, text, 0600);
}

}  // namespace vimbrel::meta
