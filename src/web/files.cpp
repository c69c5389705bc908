#include "web/files.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

namespace vimbrel::embed {
// Defined by the source that vimbrel_embed_files generates for this library
// (FUNCTION web_files in src/web/CMakeLists.txt).
std::span<const std::pair<std::string_view, std::string_view>> web_files();
}  // namespace vimbrel::embed

namespace vimbrel::web {

namespace {

bool plainName(std::string_view name) {
  if (name.empty()) return false;
  while (true) {
    std::size_t slash = name.find('/');
    std::string_view segment = name.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

bool byName(const File& a, const File& b) { return a.name < b.name; }

}  // namespace

Files::Files(std::vector<File> files) {
  // Sorted by name, the first given of equal names first (so it is the one kept). A plain
  // sort over the positions does what a stable sort would, without its scratch buffer.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return byName(files[a], files[b]) || (!byName(files[b], files[a]) && a < b);
  });
  files_.reserve(files.size());
  for (std::size_t i : order) files_.push_back(files[i]);
  auto dup = std::unique(files_.begin(), files_.end(), [](const File& a, const File& b) { return a.name == b.name; });
  files_.erase(dup, files_.end());
}

const File* Files::find(std::string_view name) const {
  if (!plainName(name)) return nullptr;
  auto it = std::lower_bound(files_.begin(), files_.end(), name,
                             [](const File& f, std::string_view n) { return f.name < n; });
  if (it == files_.end() || it->name != name) return nullptr;
  return &*it;
}

const Files& Files::embedded() {
  static const Files tree = [] {
    std::vector<File> files;
    for (const auto& [name, data] : embed::web_files()) files.push_back({name, data});
    return Files(std::move(files));
  }();
  return tree;
}

}  // namespace vimbrel::web
