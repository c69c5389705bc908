// The pictures of discovery and the wish list: fetched from the film database's image
// server on first use into wishart/ of the data folder, served from there, and cleaned
// up once after start when no wish uses them any more.
#include <re2/re2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/os.h"
#include "base/text.h"
#include "http/response.h"
#include "log/log.h"
#include "safefile/safefile.h"
#include "server/ages/limits.h"
#include "server/art_files.h"
#include "server/front/marks.h"
#include "server/wishes/wish_store_internal.h"
#include "server/wishes/wishes.h"

namespace vimbrel::server {

namespace {

constexpr std::int64_t kPruneAfter = 7 * 24 * 3600;
// The image server's answers are read up to this size; one that reaches it was cut.
constexpr std::size_t kPictureCap = 8 * 1024 * 1024;

bool endsWith(std::string_view bytes, std::string_view tail) {
  return bytes.size() >= tail.size() && bytes.substr(bytes.size() - tail.size()) == tail;
}

// A whole JPEG or PNG: its signature at the start and its end marker at the end (a JPEG
// may be followed by a few bytes of padding).
bool wholePicture(std::string_view bytes) {
  if (bytes.size() >= kPictureCap) return false;
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    std::string_view body = bytes;
    while (!body.empty() && (body.back() == '\0' || body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) {
      body.remove_suffix(1);
    }
    return body.size() > 4 && endsWith(body, "\xFF\xD9");
  }
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) {
    return endsWith(bytes, std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
  }
  return false;
}

// Holds the lock of one picture name for as long as it lives, and drops the lock from
// the table when no one else waits for it.
class NameLock {
 public:
  NameLock(WishStore& ws, const std::string& name) : ws_(ws), name_(name) {
    {
      MutexLock lock(ws_.fetchMu);
      auto& m = ws_.fetching[name_];
      if (!m) m = std::make_shared<std::mutex>();
      mu_ = m;
    }
    mu_->lock();
  }
  ~NameLock() {
    mu_->unlock();
    MutexLock lock(ws_.fetchMu);
    mu_.reset();
    auto it = ws_.fetching.find(name_);
    if (it != ws_.fetching.end() && it->second.use_count() == 1) ws_.fetching.erase(it);
  }
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

 private:
  WishStore& ws_;
  std::string name_;
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace

bool wishArtName(std::string_view name) {
  static const re2::RE2 re("^w[0-9a-f]{16}\\.jpg$");
  return re2::RE2::FullMatch(name, re);
}

void Wishes::serveArt(http::Request& r, http::ResponseWriter& w, const std::string& name) {
  if (guestOf(r) != nullptr || !on()) return http::writeNotFound(w);
  WishArt a;
  {
    MutexLock lock(store_->mu);
    auto it = store_->art.find(name);
    if (it == store_->art.end()) return http::writeNotFound(w);
    a = it->second;
  }
  if (const AgeLimit* limit = limitOf(r)) {
    auto [c, known] = certOf(a.kind, a.id, false);
    if (!known || !certShown(limit, c.cert, c.age)) return http::writeNotFound(w);
  }
  if (dataDir_.empty()) return http::writeError(w, 502, "picture unavailable");
  const std::filesystem::path folder = std::filesystem::path(dataDir_) / "wishart";
  const std::string file = (folder / name).string();
  int fd = -1;
  {
    // The file is opened under its name's lock: the clean-up removes files under the same
    // lock, so what was found or fetched here is what is served.
    NameLock held(*store_, name);
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      auto bytes = discovery_.picture(a.size, a.path);
      if (!bytes) {
        log::logf("wish picture %s: %v", name, bytes.error());
        return http::writeError(w, 502, "picture unavailable");
      }
      if (!wholePicture(*bytes)) {
        log::logf("wish picture %s: not a whole JPEG or PNG picture", name);
        return http::writeError(w, 502, "picture unavailable");
      }
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      ::chmod(folder.c_str(), 0700);
      if (auto written = safefile::WriteFile(file, *bytes, 0600); !written) {
        log::logf("wish picture %s: %v", name, written.error());
        return http::writeError(w, 502, "picture unavailable");
      }
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        log::logf("wish picture %s: %s", name, os::errnoText(errno));
        return http::writeError(w, 502, "picture unavailable");
      }
    }
  }
  const std::string lower = text::asciiLower(a.path);
  w.header().set("Cache-Control", "max-age=604800");
  w.header().set("Content-Type", lower.ends_with(".png") ? "image/png" : "image/jpeg");
  serveArtFd(r, w, fd, name);
}

void Wishes::pruneArt() {
  if (dataDir_.empty()) return;
  // A name still known (a wish's, or one a search has shown since the start) stays: its
  // file may be asked for at any moment.
  std::map<std::string, WishArt> wished;
  {
    MutexLock lock(store_->mu);
    wished = store_->wishesArt();
  }
  const auto named = [&](const std::string& name) {
    MutexLock lock(store_->mu);
    return wished.contains(name) || store_->art.contains(name);
  };
  const std::int64_t now = clock_.unixMillis() / 1000;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::filesystem::path(dataDir_) / "wishart", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!wishArtName(name)) continue;
    NameLock held(*store_, name);
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (now - static_cast<std::int64_t>(st.st_mtime) <= kPruneAfter || named(name)) continue;
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace vimbrel::server
