// POST /api/lookup/forget: the forgetting of one media folder's titles.
#include <filesystem>
#include <set>

#include "http/response.h"
#include "media/library.h"
#include "meta/key.h"
#include "meta/metadata.h"
#include "server/ages/ages.h"
#include "server/ages/lookup_internal.h"
#include "server/answers.h"
#include "server/settings/folders.h"

namespace vimbrel::server {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kForgetCap = 4096;

struct ForgetRequest {
  std::string dir;
};
template <class F>
void fields(F& f, ForgetRequest& x) {
  f("dir", x.dir);
}

// An entry of a downloaded-subtitle folder is named after its item's ID, then "_" or ".".
std::string_view ownerID(std::string_view name) { return name.substr(0, name.find_first_of("_.")); }

}  // namespace

void Ages::handleLookupForget(http::Request& r, http::ResponseWriter& w) {
  ForgetRequest req;
  if (!readJSON(r, kForgetCap, req)) return http::writeError(w, 400, "bad request");
  const std::string_view asked = trimmed(req.dir);
  if (asked.empty()) return http::writeError(w, 400, "bad request");
  std::optional<std::string> folder;
  const Config cfg = config_.config();
  for (const std::string& m : cfg.mediaDirs()) {
    // The last one when a folder is listed twice.
    if (sameFolder(m, asked)) folder = cleanFolder(m);
  }
  if (!folder) return http::writeError(w, 400, "that is not one of the media folders");

  std::vector<std::string> keys;
  std::set<std::string, std::less<>> ids;
  {
    std::set<std::string> seen;
    for (const media::Item& item : library_.List()) {
      if (!underDir(item->Path, *folder)) continue;
      ids.insert(item->ID);
      if (std::string key = meta::Key(*item); seen.insert(key).second) keys.push_back(std::move(key));
    }
  }
  if (meta_ && !keys.empty()) meta_->records().forget(keys);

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
