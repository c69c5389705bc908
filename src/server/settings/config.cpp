#include "server/settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "safefile/safefile.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

// Far beyond any real configuration; a larger file is not read into memory at all.
constexpr off_t kMaxConfigBytes = 16 << 20;

// The whole file, or the errno of the failure. Only regular files are read: a folder or
// a pipe at the path counts as a file that cannot be read (and a pipe must not block the
// start).
std::expected<std::string, int> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (st.st_size > kMaxConfigBytes) return std::unexpected(EFBIG);

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    out.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since fstat.
    if (out.size() > static_cast<std::size_t>(kMaxConfigBytes)) return std::unexpected(EFBIG);
  }
  return out;
}

// One key of the object into its field. Each key gets a reader of its own, because a
// reader's first failure stops every later read: a value of the wrong type must cost
// only its own field. The field changes only when the whole value was read, so a list
// with one bad element or a block with one bad key keeps the field's previous value.
template <class T>
void takeField(const boost::json::value& object, std::string_view name, T& out) {
  json::Reader r(object);
  T v = out;
  r.field(name, v);
  if (r.ok()) out = std::move(v);
}

void decodeConfig(const boost::json::value& v, Config& c) {
  if (!v.is_object()) return;
  takeField(v, "mediaDirs", c.MediaDirs);
  takeField(v, "privateDirs", c.PrivateDirs);
  takeField(v, "tmdbKey", c.TMDBKey);
  takeField(v, "lan", c.LAN);
  takeField(v, "youtubeKey", c.YouTubeKey);
  takeField(v, "pairing", c.Pairing);
  takeField(v, "remote", c.Remote);
  takeField(v, "backup", c.backup);
  takeField(v, "noAutoUpdate", c.NoAutoUpdate);
  takeField(v, "noLookup", c.NoLookup);
  takeField(v, "noLookupDirs", c.NoLookupDirs);
  takeField(v, "setup", c.Setup);
}

// The absolute, lexically clean form of a folder, without a final separator (so that
// its last element is its name, not an empty one). Nothing is looked up on the disk.
fs::path absoluteForm(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(folder), ec);
  if (ec) p = fs::path(folder);
  p = p.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// `inner` is `outer` itself or lies below it: the relative path can be formed and its
// first element is not "..". The test is on whole elements, so a first element such as
// "..vimbrel" (a folder of that name inside `outer`) counts as inside.
bool within(const fs::path& inner, const fs::path& outer) {
  const fs::path rel = inner.lexically_relative(outer);
  if (rel.empty()) return false;
  return *rel.begin() != "..";
}

}  // namespace

const std::vector<std::string>& Config::mediaDirs() const {
  static const std::vector<std::string> none;
  return MediaDirs ? *MediaDirs : none;
}

void toJson(json::Writer& w, const Backup& b) {
  w.beginObject();
  w.fieldOmitEmpty("every", b.every);
  w.fieldOmitEmpty("dir", b.dir);
  w.endObject();
}

void fromJson(json::Reader& r, Backup& b) {
  r.field("every", b.every);
  r.field("dir", b.dir);
}

void toJson(json::Writer& w, const SetupState& s) {
  w.beginObject();
  w.field("done", s.done);
  w.fieldOmitEmpty("skipped", s.skipped);
  w.fieldOmitEmpty("step", s.step);
  w.fieldOmitEmpty("at", s.at);
  w.endObject();
}

void fromJson(json::Reader& r, SetupState& s) {
  r.field("done", s.done);
  r.field("skipped", s.skipped);
  r.field("step", s.step);
  r.field("at", s.at);
}

void toJson(json::Writer& w, const Config& c) {
  w.beginObject();
  w.field("mediaDirs", c.MediaDirs);
  w.fieldOmitEmpty("privateDirs", c.PrivateDirs);
  w.field("tmdbKey", c.TMDBKey);
  w.field("lan", c.LAN);
  w.field("youtubeKey", c.YouTubeKey);
  w.field("pairing", c.Pairing);
  w.field("remote", c.Remote);
  w.field("backup", c.backup);
  w.fieldOmitEmpty("noAutoUpdate", c.NoAutoUpdate);
  w.fieldOmitEmpty("noLookup", c.NoLookup);
  w.fieldOmitEmpty("noLookupDirs", c.NoLookupDirs);
  w.fieldOmitEmpty("setup", c.Setup);
  w.endObject();
}

void fromJson(json::Reader& r, Config& c) {
  if (!r.ok()) return;
  if (!r.isObject()) {
    if (!r.isNull()) r.fail("expected an object");
    return;
  }
  boost::json::value v;
  r.read(v);
  decodeConfig(v, c);
}

Config loadConfig(const std::string& path) {
  Config c;
  auto bytes = readWholeFile(path);
  if (!bytes) {
    c.LAN = true;
    c.fresh = bytes.error() == ENOENT;
    return c;
  }
  statefile::keepUnreadable(path, *bytes);
  auto v = json::parse(*bytes);
  if (v) decodeConfig(*v, c);
  return c;
}

std::string configFileBytes(const Config& c) {
  // A Config holds no floating-point number, the one thing the writer can fail on.
  json::Writer w;
  w.value(c);
  return json::indent(w.text(), "", "  ");
}

Result<void> saveConfig(const std::string& path, const Config& c) {
  return safefile::WriteFile(path, configFileBytes(c), 0600);
}

Result<void> checkMediaDirs(const std::vector<std::string>& folders, const std::string& dataDir) {
  const fs::path data = absoluteForm(dataDir);
  // The same test on the forms with links resolved, so that a folder reached through a
  // link cannot hide that it holds the data folder. Either form containing it refuses.
  std::error_code ec;
  const fs::path dataResolved = fs::weakly_canonical(data, ec);
  const bool resolvedKnown = !ec;
  for (const auto& folder : folders) {
    const fs::path f = absoluteForm(folder);
    bool contains = within(data, f);
    if (!contains && resolvedKnown) {
      const fs::path fResolved = fs::weakly_canonical(f, ec);
      contains = !ec && within(dataResolved, fResolved);
    }
    if (contains) return fail(errorf("%s contains Vimbrel's data folder and cannot be a media folder", folder));
  }
  return {};
}

bool isDir(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
  // Cleaned again here: a stray "a/../.." in a caller's path must not pass for inside.
  auto clean = [](const std::string& s) {
    fs::path p = fs::path(s).lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
  };
  const fs::path p = clean(path);
  if (p.empty()) return false;
  for (const auto& folder : folders) {
    const fs::path f = clean(folder);
    if (!f.empty() && within(p, f)) return true;
  }
  return false;
}

std::vector<std::string> suggestedDirs() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::vector<std::string> out;
  for (const char* name : {"Videos", "Movies"}) {
    const std::string dir = (fs::path(home) / name).string();
    if (isDir(dir)) out.push_back(dir);
  }
  return out;
}

}  // namespace vimbrel::server
