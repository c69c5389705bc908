// The index itself: item IDs, the path rules, the lookups, the roots and skip folders,
// and the single flight of Scan.
#include "media/library.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <mutex>
#include <system_error>

#include "base/text.h"
#include "media/unicode.h"

namespace vimbrel::media {

std::string idFor(std::string_view path) {
  // Fetched once: the implicit fetch of EVP_sha1() takes a lock on every call.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(path.data(), path.size(), md, &n, sha1 != nullptr ? sha1 : EVP_sha1(), nullptr) != 1 || n < 8) {
    return {};
  }
  return text::hexLower(std::span(md, 8));
}

// The shortest path naming the same file by lexical rules alone: repeated "/" become one,
// "." elements go, ".." removes the element before it (and is dropped at the top of an
// absolute path), no trailing "/"; "" becomes ".".
std::string Library::clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  std::size_t keep = out.size();  // ".." cannot go back past this
  std::size_t r = rooted ? 1 : 0;
  const std::size_t n = p.size();
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (out.size() > keep) {
        std::size_t w = out.size() - 1;
        while (w > keep && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        keep = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (r < n && p[r] != '/') out.push_back(p[r++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {

// An absolute path that clean would leave as it is: what the walk builds, so the index's
// own paths are tested without a copy.
bool alreadyClean(std::string_view p) {
  if (!p.starts_with('/')) return false;
  if (p.size() == 1) return true;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view elem = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

bool Library::underClean(const std::vector<std::string>& folders, std::string_view path) {
  if (!alreadyClean(path)) {
    const std::string cleaned = clean(path);
    if (cleaned != path) return underClean(folders, cleaned);
  }
  const bool absolute = path.starts_with('/');
  for (const std::string& f : folders) {
    if (f.starts_with('/') != absolute) continue;
    if (path == f) return true;
    if (f == "/") return true;
    if (f == ".") {
      if (path != ".." && !path.starts_with("../")) return true;
      continue;
    }
    if (path.size() > f.size() && path.starts_with(f) && path[f.size()] == '/') return true;
  }
  return false;
}

bool underAny(const std::vector<std::string>& folders, std::string_view path) {
  return Library::underClean(Library::cleanAll(folders), path);
}

LibraryChanges& nullLibraryChanges() {
  static NullLibraryChanges none;
  return none;
}

Library::Library(std::vector<std::string> roots, std::string cachePath, LibraryFiles& files, LibraryChanges& changes)
    : cachePath_(std::move(cachePath)), files_(files), changes_(changes), roots_(std::move(roots)) {
  if (cachePath_.empty()) return;
  loading_ = true;
  std::latch held(1);
  try {
    loader_ = std::jthread([this, &held] {
      std::unique_lock lock(mu_);
      held.count_down();
      load();
      loaded();
    });
  } catch (const std::system_error&) {
    // Out of threads: the file is read here.
    std::unique_lock lock(mu_);
    load();
    loaded();
    return;
  }
  held.wait();
}

void Library::loaded() {
  std::lock_guard pending(pendingMu_);
  if (pendingSkip_) {
    skip_ = std::move(*pendingSkip_);
    pendingSkip_.reset();
    if (dropUnder(cleanAll(skip_))) dirty_ = true;
    ++gen_;
  }
  loading_ = false;
  loading_.notify_all();
}

bool Library::dropUnder(const std::vector<std::string>& folders) {
  bool removed = false;
  for (auto it = items_.begin(); it != items_.end();) {
    if (underClean(folders, it->second->Path)) {
      it = items_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

bool Library::Empty() const {
  std::shared_lock lock(mu_);
  return items_.empty();
}

std::size_t Library::Size() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

std::vector<std::string> Library::cleanAll(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  out.reserve(folders.size());
  for (const std::string& f : folders) out.push_back(clean(f));
  return out;
}

void Library::SetRoots(const std::vector<std::string>& roots) {
  const std::vector<std::string> folders = cleanAll(roots);
  std::unique_lock lock(mu_);
  roots_ = roots;
  bool removed = false;
  for (auto it = items_.begin(); it != items_.end();) {
    if (underClean(folders, it->second->Path)) {
      ++it;
      continue;
    }
    if (lost_.size() < kMaxLost) lost_.insert_or_assign(it->first, it->second);
    it = items_.erase(it);
    removed = true;
  }
  if (removed) dirty_ = true;
  ++gen_;
}

void Library::SetSkip(const std::vector<std::string>& skip) {
  {
    std::lock_guard pending(pendingMu_);
    if (loading_) {
      pendingSkip_ = skip;
      return;
    }
  }
  const std::vector<std::string> folders = cleanAll(skip);
  std::unique_lock lock(mu_);
  skip_ = skip;
  if (dropUnder(folders)) dirty_ = true;
  ++gen_;
}

std::vector<std::string> Library::Roots() const {
  std::shared_lock lock(mu_);
  return roots_;
}

std::vector<std::string> Library::Skipped() const {
  {
    std::lock_guard pending(pendingMu_);
    if (pendingSkip_) return *pendingSkip_;
  }
  std::shared_lock lock(mu_);
  return skip_;
}

std::vector<Item> Library::Under(const std::vector<std::string>& folders) const {
  const std::vector<std::string> cleaned = cleanAll(folders);
  std::vector<Item> out;
  if (cleaned.empty()) return out;
  std::shared_lock lock(mu_);
  for (const auto& [id, item] : items_) {
    if (underClean(cleaned, item->Path)) out.push_back(item);
  }
  return out;
}

Item Library::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

std::vector<Item> Library::All() const {
  std::vector<Item> items;
  std::shared_lock lock(mu_);
  items.reserve(items_.size());
  for (const auto& [id, item] : items_) items.push_back(item);
  return items;
}

std::vector<Item> Library::List() const {
  std::vector<Item> items = All();
  // Sorted as places into `items`: a swap moves two numbers, not a text and a pointer.
  std::vector<std::string> lowered;
  lowered.reserve(items.size());
  for (const Item& item : items) lowered.push_back(uni::lower(item->Title));
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return listedBefore(lowered[a], *items[a], lowered[b], *items[b]);
  });
  std::vector<Item> out;
  out.reserve(items.size());
  for (std::uint32_t i : order) out.push_back(std::move(items[i]));
  return out;
}

bool Library::takeScan() {
  bool idle = false;
  return scanning_.compare_exchange_strong(idle, true);
}

// One scanning task at a time; requests during a pass make one repeat. A request can
// also come just after the last look at `again` and before `scanning` is cleared: its
// caller finds the flag still taken and leaves. So each side looks once more after its
// own store: the caller tries to take the flag after setting `again`, the scanner looks
// at `again` after clearing `scanning`, and whichever wins runs the pass.
void Library::Scan() {
  if (!takeScan()) {
    again_ = true;
    if (!takeScan()) return;
  }
  for (;;) {
    // Every request made so far is served by the pass that starts now.
    again_ = false;
    scanOnce();
    while (again_.exchange(false)) scanOnce();
    if (endingHook_) endingHook_();
    scanning_ = false;
    if (!again_.load() || !takeScan()) return;
  }
}

}  // namespace vimbrel::media
