// The library index: the video files under one set of root folders, each one item
// record. A scan walks the folders, has new and changed files probed (four at a time),
// names every file again, attaches sidecar subtitles, drops what vanished, recognises
// files that were moved or renamed, and keeps the index in a JSON cache file between
// runs. The server holds two: the main library (the media folders without the private
// ones, cache library.v2.json) and the private library (the private folders, cache
// private.v1.json).
//
// Records are shared and never changed: Get, List and Under hand out the stored records
// themselves, so a reader may keep one as long as it likes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "media/info.h"
#include "media/sidecars.h"

namespace vimbrel::media {

using Item = std::shared_ptr<const Info>;

// The item ID of a file: the first 8 bytes of the SHA-1 of its full path, in 16
// lower-case hex digits. A moved or renamed file gets a new ID.
std::string idFor(std::string_view path);

// Whether `path` is one of the folders or lies below one (whole path elements, letter
// case counting, both sides cleaned).
bool underAny(const std::vector<std::string>& folders, std::string_view path);

// A file's size and modification time.
struct FileFacts {
  std::int64_t size = 0;
  std::int64_t modTime = 0;  // Unix seconds (the fraction dropped)
};

// One entry of a folder listing.
struct DirEntry {
  enum class Kind { File, Dir, Link, Other };
  std::string name;
  Kind kind = Kind::Other;           // the entry's own type: a link is a Link, never followed
  std::optional<FileFacts> facts;    // of the entry itself (absent when unknown)
  std::uint64_t dev = 0, ino = 0;    // of a folder: to notice a folder met again (bind mounts)
};
// A listing may also hold an entry named "." standing for the listed folder itself (its
// dev and ino, so a bind mount of a root inside the root is noticed at once); the walk
// takes it as the folder's identity, never as content. A Kind::Other entry without facts
// is one whose type could not be learnt (it vanished while listed): the walk keeps what
// the index had under its name.

// The library's ways to the file system and to the prober: the program's libraries go to
// the real disk and FFprobe (LinuxLibraryFiles), tests derive fakes. The scanning thread
// and the four probing workers call it at the same time, so an implementation is safe to
// call from several threads.
class LibraryFiles {
 public:
  virtual ~LibraryFiles() = default;
  // A folder's entries, sorted by name (bytes); an error when it cannot be listed.
  virtual Result<std::vector<DirEntry>> readDir(const std::string& dir) = 0;
  // The facts of the file a path leads to (links followed); absent when it cannot be read.
  virtual std::optional<FileFacts> statFile(const std::string& path) = 0;
  // The path with every link resolved (realpath); absent when it leads nowhere.
  virtual std::optional<std::string> realPath(const std::string& path) = 0;
  // At most `max` bytes from the start of a subtitle file (the Hebrew sniff).
  virtual Result<std::string> openSub(const std::string& path, std::size_t max) = 0;
  // The record of a video file as its probe reads it.
  virtual Result<Info> probe(const std::string& path) = 0;
};

// The real file system (one listing per folder, one fstatat per entry, library_linux.cpp),
// readFileStart and Probe. It holds no state: one serves every library.
class LinuxLibraryFiles : public LibraryFiles {
 public:
  Result<std::vector<DirEntry>> readDir(const std::string& dir) override;
  std::optional<FileFacts> statFile(const std::string& path) override;
  std::optional<std::string> realPath(const std::string& path) override;
  Result<std::string> openSub(const std::string& path, std::size_t max) override;
  Result<Info> probe(const std::string& path) override;
};

// The one LinuxLibraryFiles of the program, for the server's libraries.
LibraryFiles& linuxLibraryFiles();

// A map from old to new item IDs of files that were moved or renamed.
using Moves = std::map<std::string, std::string>;

// An item that a scan named anew: its index record before the scan read the names again
// and the record it stores now. The names change when the file-name reader reads them
// otherwise than the reader that named the record (a newer program).
struct Renamed {
  Item before, after;
};

// How many vanished items are kept for move pairing.
inline constexpr std::size_t kMaxLost = 50000;

// What a scan tells the parts that keep things by an item's ID or names. Both are called
// without the library's lock, from the scanning thread.
class LibraryChanges {
 public:
  virtual ~LibraryChanges() = default;
  // After a scan that paired moved or renamed files: their old and new IDs.
  virtual void moved(const Moves& moves) = 0;
  // After a scan that gave items another title, year or series than their index records
  // held, before the index file is written: so what other parts keep by a record's names
  // can follow them, and is asked again after a restart when the index file kept the old
  // names.
  virtual void renamed(const std::vector<Renamed>& renamed) = 0;
};

// Nobody to tell: a library whose changes nothing follows (tools, tests).
class NullLibraryChanges final : public LibraryChanges {
 public:
  void moved(const Moves&) override {}
  void renamed(const std::vector<Renamed>&) override {}
};
LibraryChanges& nullLibraryChanges();

class Library {
 public:
  // A library over the roots with an empty index, then the cache file loaded: a missing,
  // unreadable or malformed file leaves the index empty without a message. An empty
  // cachePath keeps the index in memory only. The file is read on a thread of its own
  // that holds the index's lock from before the constructor returns until the records
  // are in: every reader (Generation too) waits for them, while the program's start does
  // not. Folders set to skip meanwhile are applied to the records as they go in. `files` is used by every scan, `changes` is
  // told what each scan moved and renamed; both must outlive the library.
  Library(std::vector<std::string> roots, std::string cachePath, LibraryFiles& files,
          LibraryChanges& changes = nullLibraryChanges());
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Empty() const;
  // Replaces the roots; items no longer under any of them leave the index and are
  // remembered as lost (for pairing with files that turn up elsewhere).
  void SetRoots(const std::vector<std::string>& roots);
  // Replaces the folders whose content is left out; items under them are dropped.
  void SetSkip(const std::vector<std::string>& skip);
  std::vector<std::string> Roots() const;
  // The folders whose content is left out (as last set).
  std::vector<std::string> Skipped() const;

  // The records under any of the folders, in no particular order.
  std::vector<Item> Under(const std::vector<std::string>& folders) const;
  // The record of the ID, or null.
  Item Get(std::string_view id) const;
  // Every record, by title in lower case, equal titles by ID.
  std::vector<Item> List() const;
  // Every record, in no particular order.
  std::vector<Item> All() const;
  // The order of List: `a` before `b`, given their titles in lower case (uni::lower).
  static bool listedBefore(std::string_view lowerA, const Info& a, std::string_view lowerB, const Info& b) {
    if (const int c = lowerA.compare(lowerB); c != 0) return c < 0;
    return a.ID < b.ID;
  }
  // How many items the index holds.
  std::size_t Size() const;
  // Counts the changes of the index (records stored or dropped, roots or skipped folders
  // set, the cache file loaded): readers that keep something derived from the index know
  // from an unchanged count that it still holds. It moves after the change is visible.
  std::uint64_t Generation() const {
    loading_.wait(true);
    return gen_.load();
  }

  // Scans the roots and returns when the scan (with any repeat) is over; returns at once
  // when a scan is running, which then makes one more pass. A request that arrives
  // while a pass is ending is never lost: it gets its pass.
  void Scan();
  bool Scanning() const { return scanning_.load(); }
  // A pass is probing files.
  bool Reading() const { return scanning_.load() && total_.load() > 0; }
  // Files of the current pass probed so far, and to probe in all.
  std::pair<std::int64_t, std::int64_t> Progress() const { return {done_.load(), total_.load()}; }


 private:
  struct Job;
  struct Walk;
  class Walker;
  friend struct LibraryTestAccess;
  friend bool underAny(const std::vector<std::string>& folders, std::string_view path);

  // Heterogeneous lookup, so Get and the pass's seen set take string views.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using ItemMap = std::unordered_map<std::string, Item, TextHash, std::equal_to<>>;

  bool takeScan();
  void scanOnce();
  void index(Job& job);
  // Reads the cache file into the index; the caller holds mu_ (unique).
  void load();
  // The load is over: the folders set to skip while it ran are applied. Holds mu_.
  void loaded();
  // Drops the items under the (cleaned) folders; true when any was there. Holds mu_.
  bool dropUnder(const std::vector<std::string>& folders);
  Result<void> save(const std::vector<Item>& items) const;
  // Walks the roots (cleaned) in order; never under the lock.
  Walk walk(const std::vector<std::string>& roots, const std::vector<std::string>& skip) const;

  // Path rules shared by the library's parts: Linux paths, "/" only, letter case counting.
  static std::string clean(std::string_view path);
  // `path` is one of the `folders` (cleaned) or lies below one; `path` is cleaned here
  // unless it already is.
  static bool underClean(const std::vector<std::string>& folders, std::string_view path);
  static std::vector<std::string> cleanAll(const std::vector<std::string>& folders);

  const std::string cachePath_;
  LibraryFiles& files_;
  LibraryChanges& changes_;
  mutable std::shared_mutex mu_;
  std::vector<std::string> roots_;
  std::vector<std::string> skip_;
  ItemMap items_;
  ItemMap lost_;
  std::atomic<bool> scanning_{false};
  std::atomic<bool> again_{false};
  std::atomic<bool> dirty_{false};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::uint64_t> gen_{0};
  // Tests: runs when a scan has found no request for a repeat and is about to end.
  std::function<void()> endingHook_;
  // The cache file is being read (see the constructor), and the folders to skip set
  // meanwhile, for the loader to apply.
  mutable std::mutex pendingMu_;
  std::atomic<bool> loading_{false};
  std::optional<std::vector<std::string>> pendingSkip_;
  // Last: joined before anything it loads into goes.
  std::jthread loader_;
};

// The pairs of vanished (`gone`) and newly found (`fresh`) items that are the same file
// moved or renamed: same size (above 0), durations less than a second apart, then the
// same file name (case folded) or the same modification second to pick among several.
// A new item claimed by more than one vanished item pairs with none.
Moves paired(const std::vector<Item>& gone, const std::vector<Item>& fresh);

}  // namespace vimbrel::media
