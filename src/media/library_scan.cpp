// One pass of the scan: the walk of the roots, the classification of what it found, the
// four workers that probe and name the files, and the removal and pairing of what
// vanished.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "log/log.h"
#include "media/kinds.h"
#include "media/library.h"
#include "media/names.h"
#include "media/unicode.h"

namespace vimbrel::media {

// One video file found by the walk.
struct Library::Job {
  std::string path;
  std::string id;
  std::optional<FileFacts> st;              // absent when the file's facts could not be read
  std::shared_ptr<const FolderSubs> dir;    // the folder it lies in, with its subtitle files
  const std::string* root = nullptr;        // the (cleaned) root it was found under
  Item old;                                 // the index record of its ID when classified
  bool read = false;                        // must be probed
  Item renamed;                             // the stored record, when its names differ from old's
};

struct Library::Walk {
  std::vector<std::string> roots;       // cleaned, in configured order
  std::vector<Job> jobs;                // in walk order, one per item ID
  std::vector<std::string> unreadable;  // folders whose items stay whatever the walk saw
};

namespace {

// Deeper folders are left alone, as if unreadable (what the index had there stays): it
// bounds the walk's recursion whatever the tree looks like.
constexpr int kMaxDepth = 256;
constexpr std::size_t kWorkers = 4;

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (dir != "/") out.push_back('/');
  out += name;
  return out;
}

std::string_view baseName(std::string_view path) {
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text of a failure without the path it happened on.
const Error& errKind(const Error& e) { return e.cause() != nullptr ? *e.cause() : e; }

// A probe's odd number (NaN from a broken report) would make the whole cache
// unwritable, since JSON cannot carry it.
double finite(double d) { return std::isfinite(d) ? d : 0; }

// Equal but for the subtitle files' paths, which the cache does not keep: a record that
// only got them back needs storing, not writing out.
bool sameOnDisk(const Info& a, const Info& b) {
  if (a.Subs.size() != b.Subs.size()) return false;
  for (std::size_t i = 0; i < a.Subs.size(); ++i) {
    Stream x = a.Subs[i];
    Stream y = b.Subs[i];
    x.Path.clear();
    y.Path.clear();
    if (x != y) return false;
  }
  Info c = a;
  c.Subs = b.Subs;
  return c == b;
}

}  // namespace

class Library::Walker {
 public:
  Walker(LibraryFiles& files, const std::vector<std::string>& roots, const std::vector<std::string>& skip,
         std::vector<Job>& jobs, std::vector<std::string>& unreadable)
      : files_(files), roots_(roots), skip_(skip), jobs_(jobs), unreadable_(unreadable) {}

  Result<void> walkRoot(const std::string& root) {
    root_ = &root;
    return walk(root, 0, 0, 0);
  }

  // The linked files left out because they lead outside the folders, and the first of them.
  std::size_t outside() const { return outside_; }
  const std::string& firstOutside() const { return firstOutside_; }

 private:
  struct Identity {
    std::uint64_t dev, ino;
    bool operator==(const Identity&) const = default;
  };

  bool onPath(Identity id) const { return std::find(path_.begin(), path_.end(), id) != path_.end(); }

  Result<void> walk(const std::string& dir, int depth, std::uint64_t dev, std::uint64_t ino) {
    if (!skip_.empty() && Library::underClean(skip_, dir)) return {};
    if (depth > kMaxDepth) return fail("folders nested too deep");
    auto listed = files_.readDir(dir);
    if (!listed) return std::unexpected(listed.error());
    for (const DirEntry& e : *listed) {
      if (e.name == ".") dev = e.dev, ino = e.ino;
    }
    const bool known = dev != 0 || ino != 0;
    if (known) path_.push_back({dev, ino});
    auto folder = std::make_shared<FolderSubs>();
    folder->path = dir;
    for (const DirEntry& e : *listed) entry(dir, e, depth, folder);
    if (known) path_.pop_back();
    return {};
  }

  void entry(const std::string& dir, const DirEntry& e, int depth, const std::shared_ptr<FolderSubs>& folder) {
    if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('/') != std::string::npos) return;
    const std::string path = joinPath(dir, e.name);
    if (e.kind == DirEntry::Kind::Dir) {
      if (isExtrasFolder(e.name)) return;
      // A folder already on the way down is a loop (a bind mount of a folder above).
      if ((e.dev != 0 || e.ino != 0) && onPath({e.dev, e.ino})) return;
      if (!walk(path, depth + 1, e.dev, e.ino)) unreadable_.push_back(path);
      return;
    }
    const bool unknown = e.kind == DirEntry::Kind::Other && !e.facts;
    // It vanished while listed, or it is a folder we could not tell: what the index had
    // under its name stays.
    if (unknown) unreadable_.push_back(path);
    if (e.kind == DirEntry::Kind::Other && !unknown) return;  // a device, a pipe, a socket
    const std::string_view ext = extOf(e.name);
    const bool sub = isSubExt(ext);
    if (!sub && (!isVideoExt(ext) || isExtraFile(e.name))) return;
    const Reach reach = e.kind == DirEntry::Kind::Link ? leadsTo(path) : Reach::inside;
    if (reach == Reach::outside) return;
    if (sub) {
      if (reach == Reach::nowhere) return;
      const auto facts = factsOf(path, e);
      if (facts) folder->subs.push_back({e.name, uni::lower(e.name), facts->size, facts->modTime});
      return;
    }
    std::string id = idFor(path);
    if (!ids_.insert(id).second) return;  // met before under another root
    Job job;
    if (reach == Reach::inside) job.st = factsOf(path, e);
    job.path = path;
    job.id = std::move(id);
    job.dir = folder;
    job.root = root_;
    jobs_.push_back(std::move(job));
  }

  // Where a link leads: into the library's folders (and not into a skipped one), out of
  // them, or nowhere that can be resolved now (a disk that is off): its file is then
  // not read, and what the index had under its name stays. Whatever is indexed can be
  // streamed and whatever sidecar is listed may be sent to any viewer, so a link to
  // /etc/shadow named "Film.fr.srt", or to a private film from a shared folder, must not
  // be taken. Links within the folders (one disk's films linked into another's
  // collection) count as the files they lead to.
  enum class Reach { inside, outside, nowhere };
  Reach leadsTo(const std::string& path) {
    const std::optional<std::string> real = files_.realPath(path);
    if (!real) return Reach::nowhere;
    if (!realRoots_) {
      // The folders' own real paths, found once a walk meets its first link: a root
      // may itself be a link, and a real path never passes through one.
      realRoots_.emplace();
      for (const std::string& r : roots_)
        if (auto rr = files_.realPath(r)) realRoots_->push_back(clean(*rr));
      realSkip_ = skip_;
      for (const std::string& s : skip_)
        if (auto rs = files_.realPath(s)) realSkip_.push_back(clean(*rs));
    }
    if (underClean(*realRoots_, *real) && (realSkip_.empty() || !underClean(realSkip_, *real))) return Reach::inside;
    if (outside_++ == 0) firstOutside_ = path;
    return Reach::outside;
  }

  // From the listing, except for a link (whose facts are those of its target) or when
  // the listing had none.
  std::optional<FileFacts> factsOf(const std::string& path, const DirEntry& e) const {
    if (e.kind == DirEntry::Kind::File && e.facts) return e.facts;
    return files_.statFile(path);
  }

  LibraryFiles& files_;
  const std::vector<std::string>& roots_;
  const std::vector<std::string>& skip_;
  std::vector<Job>& jobs_;
  std::vector<std::string>& unreadable_;
  const std::string* root_ = nullptr;
  std::vector<Identity> path_;  // the folders from the root down to the one being walked
  std::unordered_set<std::string> ids_;
  std::optional<std::vector<std::string>> realRoots_;
  std::vector<std::string> realSkip_;
  std::size_t outside_ = 0;
  std::string firstOutside_;
};

Library::Walk Library::walk(const std::vector<std::string>& roots, const std::vector<std::string>& skip) const {
  Walk w;
  w.roots = cleanAll(roots);
  const std::vector<std::string> skipped = cleanAll(skip);
  Walker walker(files_, w.roots, skipped, w.jobs, w.unreadable);
  for (const std::string& root : w.roots) {
    if (auto done = walker.walkRoot(root); !done) {
      log::logf("scan: a folder could not be opened (what was found in it stays): %v", errKind(done.error()));
      w.unreadable.push_back(root);
    }
  }
  if (walker.outside() > 0) {
    log::logf("scan: %d linked files lead outside the media folders and are left out (%s is one)", walker.outside(),
              walker.firstOutside());
  }
  return w;
}

void Library::scanOnce() {
  done_ = 0;
  total_ = 0;
  std::vector<std::string> roots, skip;
  {
    std::shared_lock lock(mu_);
    roots = roots_;
    skip = skip_;
  }

  Walk w = walk(roots, skip);
  std::vector<Job>& jobs = w.jobs;

  std::unordered_set<std::string_view> seen;
  seen.reserve(jobs.size());
  std::int64_t toRead = 0;
  {
    std::shared_lock lock(mu_);
    for (Job& job : jobs) {
      seen.insert(job.id);
      auto it = items_.find(job.id);
      if (it != items_.end()) job.old = it->second;
      job.read = job.st && (!job.old || job.old->Size != job.st->size || job.old->ModTime != job.st->modTime);
      if (job.read) ++toRead;
    }
  }
  total_ = toRead;

  // The workers take the jobs one at a time in walk order, as from a queue without room
  // to spare: at most four files are in work at once.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= jobs.size()) return;
      index(jobs[i]);
      if (jobs[i].read) ++done_;
    }
  };
  {
    std::vector<std::jthread> workers;
    try {
      for (std::size_t k = 0; k < std::min(kWorkers, jobs.size()); ++k) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Out of threads: the ones started do the work; with none, this thread does.
    }
    if (workers.empty()) work();
  }

  const bool cacheMissing = !cachePath_.empty() && ::access(cachePath_.c_str(), F_OK) != 0;
  Moves moves;
  std::vector<Item> entries;
  bool write = false;
  std::size_t count = 0;
  {
    std::unique_lock lock(mu_);
    std::vector<Item> gone;
    std::unordered_set<std::string_view> goneIDs;
    for (auto it = items_.begin(); it != items_.end();) {
      if (seen.contains(it->first) || (!w.unreadable.empty() && underClean(w.unreadable, it->second->Path))) {
        ++it;
        continue;
      }
      gone.push_back(it->second);
      goneIDs.insert(gone.back()->ID);
      it = items_.erase(it);
      dirty_ = true;
      ++gen_;
    }
    for (auto it = lost_.begin(); it != lost_.end();) {
      if (seen.contains(it->first)) {
        it = lost_.erase(it);  // the file is back
      } else if (goneIDs.contains(it->first)) {
        it = lost_.erase(it);  // the index's record of it is the newer one
      } else {
        gone.push_back(it->second);
        ++it;
      }
    }
    std::vector<Item> fresh;
    for (const Job& job : jobs) {
      if (job.old) continue;
      if (auto it = items_.find(job.id); it != items_.end()) fresh.push_back(it->second);
    }
    moves = paired(gone, fresh);
    for (const auto& [from, to] : moves) lost_.erase(from);
    for (const Item& g : gone) {
      if (moves.contains(g->ID)) continue;
      if (lost_.size() >= kMaxLost) break;
      lost_.try_emplace(g->ID, g);
    }
    if (dirty_.exchange(false) || cacheMissing) {
      write = !cachePath_.empty();
      entries.reserve(items_.size());
      for (const auto& [id, item] : items_) entries.push_back(item);
    }
    count = items_.size();
  }

  std::vector<Renamed> renamed;
  for (const Job& job : jobs) {
    if (job.renamed) renamed.push_back({job.old, job.renamed});
  }
  if (!renamed.empty()) changes_.renamed(renamed);

  if (write) {
    if (auto saved = save(entries); !saved) {
      dirty_ = true;
      log::logf("save library cache: %v", saved.error());
    }
  }
  log::logf("library: %d items", count);
  if (!moves.empty()) changes_.moved(moves);
}

void Library::index(Job& job) {
  if (!job.st) return;
  Info rec;
  if (job.read) {
    auto probed = files_.probe(job.path);
    if (!probed) {
      log::line(probed.error().message());
      return;
    }
    rec = std::move(*probed);
    rec.ID = job.id;
    rec.Path = job.path;
    rec.Size = job.st->size;
    rec.ModTime = job.st->modTime;
    rec.Duration = finite(rec.Duration);
    for (Chapter& c : rec.Chapters) {
      c.Start = finite(c.Start);
      c.End = finite(c.End);
    }
  } else {
    rec = *job.old;
  }

  Naming names;
  parseName(names, job.path, *job.root);
  rec.setNames(names);
  // Sanitised as the JSON form would write it, so the name reads back the same from the cache.
  rec.Folder = uni::sanitize(baseName(job.dir->path));
  static const std::vector<SideFile> kNone;
  auto [subs, side] = withSidecars(rec.Subs, job.path, *job.dir, job.old ? job.old->side : kNone,
                                    [this](const std::string& path, std::size_t max) { return files_.openSub(path, max); });
  rec.Subs = std::move(subs);
  rec.side = std::move(side);

  bool changed = true;
  if (job.old && !job.read) {
    if (rec == *job.old) return;
    changed = !sameOnDisk(rec, *job.old);
  }
  auto item = std::make_shared<const Info>(std::move(rec));
  if (job.old && (item->Title != job.old->Title || item->Year != job.old->Year || item->Show != job.old->Show)) {
    job.renamed = item;
  }
  {
    std::unique_lock lock(mu_);
    items_.insert_or_assign(job.id, std::move(item));
    ++gen_;
  }
  if (changed) dirty_ = true;
}

}  // namespace vimbrel::media
