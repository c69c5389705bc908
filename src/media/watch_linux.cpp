// The folder watcher on inotify. inotify watches one folder, not a subtree, so the
// watcher keeps one watch per folder below the root and a map from each watch to the
// folder's path relative to the root: `matters` then sees the same root-relative names
// whatever folder an event came from.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/os.h"
#include "log/log.h"
#include "media/watch.h"
#include "media/watch_internal.h"

namespace vimbrel::media {

namespace watch_internal {

namespace {

int realAddWatch(int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); }
ssize_t realRead(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

}  // namespace

SystemCalls realSystemCalls() { return {realAddWatch, realRead}; }

SystemCalls& systemCalls() {
  static SystemCalls calls = realSystemCalls();
  return calls;
}

}  // namespace watch_internal

namespace {

// Names added, removed or renamed, and files written (a size change comes as IN_MODIFY).
// Events for names already unlinked would only repeat what the removal said.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

// One read takes what the kernel has queued, up to this much.
constexpr std::size_t kBufferSize = 65536;

using os::errnoText;

// A descriptor closed exactly once, when the watcher ends whichever way.
using os::Fd;

std::string join(const std::string& rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out.append(rel).append("/").append(name);
  return out;
}

std::string limitText(int err, const std::string& path) {
  if (err == ENOSPC) {
    return strf("the system's limit of watched folders (fs.inotify.max_user_watches) is reached at %s", path);
  }
  return strf("add a watch to %s: %s", path, errnoText(err));
}

class Watcher {
 public:
  Watcher(const std::string& root, int fd, std::stop_token stop) : root_(root), fd_(fd), stop_(std::move(stop)) {
    // "/media/films/" names the same folder: its paths below get one slash.
    while (root_.size() > 1 && root_.ends_with('/')) root_.pop_back();
  }

  // Watches the whole tree as it is now. Only the root's watch is a must.
  Result<void> start() {
    auto walked = watchTree("");
    if (!walked) return fail(walked.error());
    return {};
  }

  Result<void> run(int wake, const std::function<void()>& changed) {
    std::vector<char> buffer(kBufferSize);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (stop_.stop_requested()) return {};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return fail(strf("wait for changes: %s", errnoText(errno)));
      }
      if (stop_.stop_requested()) return {};
      if ((fds[0].revents & POLLIN) == 0) {
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
          return fail("wait for changes: the watch broke down");
        }
        continue;
      }
      ssize_t got = watch_internal::systemCalls().read(fd_, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail(strf("read the changes: %s", errnoText(errno)));
      }
      Batch batch;
      handleAll(std::string_view(buffer.data(), static_cast<std::size_t>(got)), batch);
      if (batch.rootGone) {
        if (changed) changed();
        return fail("the folder was moved or removed");
      }
      if (batch.overflow) {
        // Lost events may have been new folders: watch whatever is there now before the
        // call, so that a refresh it leads to finds what arrived unwatched.
        auto again = rewatchAll();
        if (changed) changed();
        if (!again) return again;
      } else if (batch.mattered && changed) {
        changed();
      }
    }
  }

 private:
  struct Batch {
    bool mattered = false;
    bool overflow = false;
    bool rootGone = false;
  };

  std::string fullPath(const std::string& rel) const {
    if (rel.empty()) return root_;
    return root_.ends_with('/') ? root_ + rel : root_ + "/" + rel;
  }

  void handleAll(std::string_view bytes, Batch& batch) {
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(inotify_event)) {
      inotify_event ev;
      std::memcpy(&ev, bytes.data() + at, sizeof ev);
      std::size_t nameAt = at + sizeof ev;
      if (ev.len > bytes.size() - nameAt) break;
      std::string_view name(bytes.data() + nameAt, ev.len);
      name = name.substr(0, std::min(name.size(), name.find('\0')));
      handle(ev, name, batch);
      at = nameAt + ev.len;
    }
  }

  void handle(const inotify_event& ev, std::string_view name, Batch& batch) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      batch.overflow = true;
      return;
    }
    auto it = folders_.find(ev.wd);
    if (it == folders_.end()) return;  // a watch already dropped, its last events still queued
    if (ev.wd == rootWd_ && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
      batch.rootGone = true;
      return;
    }
    if ((ev.mask & IN_IGNORED) != 0) {
      forget(ev.wd);
      return;
    }
    // A folder below the root that went away itself: its parent told the same already.
    if (name.empty()) return;
    std::string rel = join(it->second, name);
    if (matters(rel)) batch.mattered = true;
    if ((ev.mask & IN_ISDIR) == 0) return;
    if ((ev.mask & IN_MOVED_FROM) != 0) {
      // Gone, or coming back under another name with its own IN_MOVED_TO: watched afresh
      // then, so no path below it can go stale.
      drop(rel);
    } else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      // What the folder held before its watch existed came with no event of its own.
      if (auto found = watchTree(rel); found && *found) batch.mattered = true;
    }
  }

  // Watches `top` and every folder below it that is not yet watched. True when a name
  // met in them matters. An error only when `top` is the root and cannot be watched.
  Result<bool> watchTree(const std::string& top) {
    bool mattered = false;
    // An explicit stack: a deep tree costs memory, never the thread's stack.
    std::vector<std::string> pending{top};
    while (!pending.empty() && !stop_.stop_requested()) {
      std::string rel = std::move(pending.back());
      pending.pop_back();
      if (rel.empty()) {
        if (auto root = watchRoot(); !root) return fail(root.error());
      } else if (!watchFolder(rel)) {
        continue;
      }
      list(rel, pending, mattered);
    }
    return mattered;
  }

  Result<void> watchRoot() {
    // The root may be a link to the media (its name is the user's choice); the folders
    // below are watched only where they really are.
    int wd = watch_internal::systemCalls().addWatch(fd_, root_.c_str(), kEvents | IN_ONLYDIR);
    if (wd < 0) return fail(limitText(errno, root_));
    rootWd_ = wd;
    keep(wd, "");
    return {};
  }

  // Whether the folder got a watch of its own just now.
  bool watchFolder(const std::string& rel) {
    std::string path = fullPath(rel);
    int wd = watch_internal::systemCalls().addWatch(fd_, path.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd < 0) {
      noteFailure(errno, path);
      return false;
    }
    if (auto known = folders_.find(wd); known != folders_.end() && !rewatching_ && known->second != rel) {
      // The kernel keeps one watch per folder. Met twice (a bind mount of a folder above
      // it): its subtree is walked once.
      if (known->second.empty() || sameFolder(fullPath(known->second), path)) return false;
      // Moved here with no event telling so, since its new parent got its watch after the
      // move: the old path and everything below it are stale.
      drop(known->second);
      wd = watch_internal::systemCalls().addWatch(fd_, path.c_str(), kEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
      if (wd < 0) {
        noteFailure(errno, path);
        return false;
      }
    }
    return keep(wd, rel);
  }

  static bool sameFolder(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  // Whether to walk the folder's subtree now that it is watched.
  bool keep(int wd, const std::string& rel) {
    auto [it, added] = folders_.try_emplace(wd, rel);
    if (!added) {
      if (rewatching_) {
        if (seen_.contains(wd)) return false;
        // A fresh walk after lost events: this path is the true one now.
        if (auto old = byPath_.find(it->second); old != byPath_.end() && old->second == wd) byPath_.erase(old);
        it->second = rel;
      } else if (it->second != rel) {
        return false;  // met twice, see watchFolder
      } else {
        // Watched already by a walk that ran ahead of this folder's own event (the walk at
        // start, or one for the folder above): what it listed then was not counted.
        return true;
      }
    }
    if (rewatching_) seen_.insert(wd);
    byPath_[rel] = wd;
    return true;
  }

  void noteFailure(int err, const std::string& path) {
    // Gone again, a link, a file now, or not readable: nothing the scan could see either.
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == EACCES || err == ENAMETOOLONG) return;
    if (limitLogged_) return;
    limitLogged_ = true;
    log::logf("watch %s: %v (new files there are found by the regular scan)", root_, Error(limitText(err, path)));
  }

  // Adds the folders in `rel` to `pending` and notes whether a name there matters.
  void list(const std::string& rel, std::vector<std::string>& pending, bool& mattered) {
    std::string path = fullPath(rel);
    int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rel.empty() ? 0 : O_NOFOLLOW));
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
      ::close(dirFd);
      return;
    }
    while (const dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = join(rel, name);
      if (matters(child)) mattered = true;
      bool folder = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        folder = ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (folder) pending.push_back(std::move(child));
    }
    ::closedir(dir);  // closes dirFd too
  }

  // Drops the watches of the folder and of every folder below it.
  void drop(const std::string& rel) {
    std::vector<int> gone;
    auto it = byPath_.find(rel);
    if (it != byPath_.end()) gone.push_back(it->second);
    std::string prefix = rel + "/";
    for (auto below = byPath_.lower_bound(prefix); below != byPath_.end() && below->first.starts_with(prefix);
         ++below) {
      gone.push_back(below->second);
    }
    for (int wd : gone) {
      // Its IN_IGNORED comes later and finds the watch already forgotten.
      ::inotify_rm_watch(fd_, wd);
      forget(wd);
    }
  }

  void forget(int wd) {
    auto it = folders_.find(wd);
    if (it == folders_.end()) return;
    auto path = byPath_.find(it->second);
    if (path != byPath_.end() && path->second == wd) byPath_.erase(path);
    folders_.erase(it);
  }

  // Walks the whole tree again after events were lost. Known folders get their true path;
  // the watches not met again belong to folders that left the tree meanwhile.
  Result<void> rewatchAll() {
    rewatching_ = true;
    seen_.clear();
    auto walked = watchTree("");
    rewatching_ = false;
    if (walked && !stop_.stop_requested()) {
      std::vector<int> unseen;
      for (const auto& [wd, rel] : folders_) {
        if (!seen_.contains(wd)) unseen.push_back(wd);
      }
      for (int wd : unseen) {
        ::inotify_rm_watch(fd_, wd);
        forget(wd);
      }
    }
    seen_.clear();
    if (!walked) return fail(walked.error());
    return {};
  }

  std::string root_;
  int fd_;
  std::stop_token stop_;
  int rootWd_ = -1;
  std::unordered_map<int, std::string> folders_;  // watch -> folder relative to the root
  std::map<std::string, int> byPath_;            // ordered: a folder's subtree is one range
  bool limitLogged_ = false;
  bool rewatching_ = false;
  std::unordered_set<int> seen_;
};

}  // namespace

Result<void> Watch(const std::string& root, std::stop_token stop, const std::function<void()>& changed) {
  if (root.find('\0') != std::string::npos) return fail("the folder name holds a NUL character");
  {
    Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail(strf("open %s: %s", root, errnoText(errno)));
  }
  Fd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (events.get() < 0) {
    int err = errno;
    if (err == EMFILE) return fail("the system's limit of folder watchers (fs.inotify.max_user_instances) is reached");
    return fail(strf("start watching: %s", errnoText(err)));
  }
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return fail(strf("start watching: %s", errnoText(errno)));
  // Made after both descriptors, so ended before them: its end waits for a stop request
  // running on another thread, which writes to `wake`.
  std::stop_callback onStop(stop, [fd = wake.get()] {
    std::uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof one);
    (void)n;  // a full counter wakes the poll as well
  });
  Watcher watcher(root, events.get(), stop);
  if (auto started = watcher.start(); !started) return started;
  return watcher.run(wake.get(), changed);
}

}  // namespace vimbrel::media
