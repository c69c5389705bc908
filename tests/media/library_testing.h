// What the library tests share: a temp media tree, a fake prober that counts its calls
// and can be held at a gate, and a way into the library's ending hook and cache writer.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "media/library.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::media {

// The tests' way to the hook that runs when a scan is about to end, and to the cache
// file's writer.
struct LibraryTestAccess {
  static void onEnding(Library& lib, std::function<void()> f) { lib.endingHook_ = std::move(f); }
  static Result<void> save(const Library& lib, const std::vector<Item>& items) { return lib.save(items); }
};

namespace libtest {

// Stands in for FFprobe: a record with one video stream and the duration set for the
// path (60 s unless told), or an error for the paths told to fail.
class FakeProbe {
 public:
  Result<Info> operator()(const std::string& path) {
    std::function<void(const std::string&)> gate;
    {
      std::lock_guard lock(mu_);
      ++calls_[path];
      ++total_;
      gate = gate_;
    }
    cv_.notify_all();
    if (gate) gate(path);
    std::lock_guard lock(mu_);
    if (failing_.contains(path)) return fail("ffprobe " + path + ": no report");
    if (failEmpty_) {
      std::error_code ec;
      if (std::filesystem::file_size(path, ec) == 0 || ec) return fail(path + ": no video stream");
    }
    Info i;
    i.Container = "mkv";
    auto d = durations_.find(path);
    i.Duration = d == durations_.end() ? 60.0 : d->second;
    Stream v;
    v.Codec = "h264";
    v.Width = 1920;
    v.Height = 1080;
    v.BitDepth = 8;
    i.Video = v;
    return i;
  }

  void duration(const std::string& path, double seconds) {
    std::lock_guard lock(mu_);
    durations_[path] = seconds;
  }
  void failOn(const std::string& path) {
    std::lock_guard lock(mu_);
    failing_.insert(path);
  }
  void failEmpty() {
    std::lock_guard lock(mu_);
    failEmpty_ = true;
  }
  // Runs in every probe before it answers (on the worker's thread).
  void gate(std::function<void(const std::string&)> g) {
    std::lock_guard lock(mu_);
    gate_ = std::move(g);
  }
  int calls(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = calls_.find(path);
    return it == calls_.end() ? 0 : it->second;
  }
  int total() {
    std::lock_guard lock(mu_);
    return total_;
  }
  // Waits until at least n probes have started.
  void waitStarted(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return total_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, int> calls_;
  int total_ = 0;
  std::map<std::string, double> durations_;
  std::set<std::string> failing_;
  bool failEmpty_ = false;
  std::function<void(const std::string&)> gate_;
};

// A latch that stays open once opened.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Writes `bytes` bytes (parents made as needed) and returns the path.
inline std::string writeFile(const std::string& path, std::size_t bytes, char fill = 'x') {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ::vimbrel::testing::writeFile(path, std::string(bytes, fill));
  return path;
}

// Sets the file's modification time to the second and nanosecond given.
inline void setModTime(const std::string& path, std::int64_t sec, long nsec = 0) {
  const struct timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline ino_t inodeOf(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The real file system with the fake prober: what the tests scan over. A test that
// changes what one call answers derives from it and calls it for everything else.
class FakeFiles : public LinuxLibraryFiles {
 public:
  explicit FakeFiles(FakeProbe& prober) : prober_(prober) {}
  Result<Info> probe(const std::string& path) override { return prober_(path); }

 private:
  FakeProbe& prober_;
};

// What a library's scans tell, handed to what each test sets.
struct FollowedChanges final : LibraryChanges {
  std::function<void(const Moves&)> onMoved;
  std::function<void(const std::vector<Renamed>&)> onRenamed;
  void moved(const Moves& moves) override {
    if (onMoved) onMoved(moves);
  }
  void renamed(const std::vector<Renamed>& renamed) override {
    if (onRenamed) onRenamed(renamed);
  }
};

// A temp tree with a media root and a cache path beside it, and libraries over them
// that probe with the fake and tell `changes` what their scans moved and renamed.
class LibraryFixture {
 public:
  LibraryFixture() : root(tmp / "media"), cache(tmp / "library.v2.json") {
    std::filesystem::create_directories(root);
  }

  // A library over the roots (the media root when none), through `with` when given, else
  // through `files`; either must outlive it.
  std::unique_ptr<Library> make(std::vector<std::string> roots = {}) { return make(std::move(roots), files); }
  std::unique_ptr<Library> make(std::vector<std::string> roots, LibraryFiles& with) {
    if (roots.empty()) roots = {root};
    return std::make_unique<Library>(std::move(roots), cache, with, changes);
  }
  std::string at(const std::string& rel) const { return root + "/" + rel; }

  FollowedChanges changes;
  vimbrel::testing::TempDir tmp;
  std::string root;
  std::string cache;
  FakeProbe probe;
  FakeFiles files{probe};
};

// The paths of the items, sorted.
inline std::vector<std::string> pathsOf(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i->Path);
  std::sort(out.begin(), out.end());
  return out;
}

// A cache file holding records with the given titles and IDs, so that lookups can be
// tested on records whose every field is known.
inline std::string entry(const std::string& path, const std::string& id, const std::string& title, std::int64_t size = 1000) {
  return R"({"path":")" + path + R"(","info":{"id":")" + id + R"(","title":")" + title +
         R"(","folder":"media","container":"mkv","duration":60,"size":)" + std::to_string(size) +
         R"(,"modTime":1700000000,"video":{"index":0,"codec":"h264"},"audio":[],"subs":[]}})";
}

inline std::string cacheOf(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]";
}

using ::vimbrel::testing::writeFile;

}  // namespace libtest
}  // namespace vimbrel::media
