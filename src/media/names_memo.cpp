/*
 * Keeps parsed names in a map by path, each with the root and window it was read under; a lookup
 * answers only when both still match.
 */
#include "media/names.h"

namespace vimbrel::media {

const Naming* NameMemo::find(std::string_view path, std::string_view root, int window) const {
  auto it = kept_.find(path);
  if (it == kept_.end() || it->second.window != window || it->second.root != root) return nullptr;
  return &it->second.names;
}

// Parses on a miss without storing the result; the reference may point into fresh, so fresh must
// outlive its use.
const Naming& NameMemo::read(std::string_view path, std::string_view root, int window,
                             std::optional<Naming>& fresh) const {
  if (const Naming* kept = find(path, root, window)) return *kept;
  fresh.emplace();
  parseName(*fresh, path, root);
  return *fresh;
}

void NameMemo::keep(std::string path, std::string root, int window, Naming names) {
  kept_.insert_or_assign(std::move(path), Kept{std::move(root), window, std::move(names)});
}

void NameMemo::carry(NameMemo& from, const std::string& path) {
  auto node = from.kept_.extract(path);
  if (!node.empty()) kept_.insert(std::move(node));
}

}  // namespace vimbrel::media
