// The lookup switch and the forgetting of one media folder's titles.
#include "server/lookup.h"

#include <filesystem>
#include <set>

#include "http/response.h"
#include "media/library.h"
#include "meta/key.h"
#include "meta/store.h"
#include "server/answers.h"
#include "server/server.h"

namespace vimbrel::server {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kForgetCap = 4096;

struct ForgetRequest {
  std::string dir;
};
void fromJson(json::Reader& r, ForgetRequest& f) { r.field("dir", f.dir); }

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// An entry of a downloaded-subtitle folder is named after its item's ID, then "_" or ".".
std::string_view ownerID(std::string_view name) { return name.substr(0, name.find_first_of("_.")); }

}  // namespace

bool underDir(std::string_view path, std::string_view dir) {
  return media::underAny({std::string(dir)}, path);
}

bool Server::lookupAllowed(std::string_view key) {
  std::vector<std::string> dirs;
  const bool off = settings_->read([&](const Config& cfg) {
    if (cfg.NoLookup) return true;
    for (const std::string& d : cfg.NoLookupDirs) {
      // The settings keep only media folders; a hand-edited file may hold anything. An
      // empty or relative entry names no folder of the library, so it blocks nothing.
      std::string_view t = trimmed(d);
      if (t.starts_with('/')) dirs.emplace_back(t);
    }
    return false;
  });
  if (off) return false;
  if (dirs.empty()) return true;
  std::lock_guard lock(lookup_.mu);
  const auto now = std::chrono::steady_clock::now();
  if (!lookup_.blocked || now - lookup_.at > lookupCacheFor) {
    std::set<std::string, std::less<>> blocked;
    for (const media::Item& item : lib_->List()) {
      if (media::underAny(dirs, item->Path)) blocked.insert(meta::Key(*item));
    }
    lookup_.blocked = std::move(blocked);
    lookup_.at = now;
  }
  return !lookup_.blocked->contains(key);
}

bool Server::lookupAllowedInfo(const media::Info& item) { return lookupAllowed(meta::Key(item)); }

void Server::lookupReset() {
  {
    std::lock_guard lock(lookup_.mu);
    lookup_.blocked.reset();
  }
  lookup_.gen.fetch_add(1);
}

TitleKind Server::matchKind(std::string_view key) const {
  // Every title key begins so; anything else spares the walk over the whole library.
  if (!key.starts_with("show:") && !key.starts_with("movie:")) return {};
  for (const media::Item& item : lib_->List()) {
    if (meta::Key(*item) == key) return TitleKind{!item->Show.empty(), true};
  }
  return {};
}

void Server::handleLookupForget(http::Request& r, http::ResponseWriter& w) {
  ForgetRequest req;
  if (!readJSON(r, kForgetCap, req)) return http::writeError(w, 400, "bad request");
  const std::string_view asked = trimmed(req.dir);
  if (asked.empty()) return http::writeError(w, 400, "bad request");
  const std::string wanted = cleanFolder(asked);
  std::optional<std::string> folder;
  const Config cfg = config();
  for (const std::string& m : cfg.mediaDirs()) {
    // The last one when a folder is listed twice.
    if (cleanFolder(m) == wanted) folder = cleanFolder(m);
  }
  if (!folder) return http::writeError(w, 400, "that is not one of the media folders");

  std::vector<std::string> keys;
  std::set<std::string, std::less<>> ids;
  {
    std::set<std::string> seen;
    for (const media::Item& item : lib_->List()) {
      if (!underDir(item->Path, *folder)) continue;
      ids.insert(item->ID);
      if (std::string key = meta::Key(*item); seen.insert(key).second) keys.push_back(std::move(key));
    }
  }
  if (meta_ && !keys.empty()) meta_->Forget(keys);

  // The downloaded subtitles of those items; what cannot be read or removed stays.
  if (!dataDir_.empty() && !ids.empty()) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(fs::path(dataDir_) / "dlsubs", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (std::string_view id = ownerID(name); !id.empty() && ids.contains(id)) doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove_all(p, ec);
  }
  w.writeHeader(204);
}

}  // namespace vimbrel::server
