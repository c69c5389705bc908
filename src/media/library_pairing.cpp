// Moved and renamed files: a vanished item and a new one are the same file when their
// sizes match and their durations are within a second, with the name and then the
// modification second to choose among several. Only a choice that is certain is made:
// when two vanished items would take the same new one, neither does.
#include <cmath>
#include <unordered_map>

#include "media/library.h"
#include "media/unicode.h"

namespace vimbrel::media {

namespace {

std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The one element of `from` that `keep` accepts, or null when none or several do.
template <class Keep>
const Info* single(const std::vector<const Info*>& from, Keep keep) {
  const Info* found = nullptr;
  for (const Info* b : from) {
    if (!keep(*b)) continue;
    if (found != nullptr) return nullptr;
    found = b;
  }
  return found;
}

}  // namespace

Moves paired(const std::vector<Item>& gone, const std::vector<Item>& fresh) {
  Moves out;
  if (gone.empty() || fresh.empty()) return out;
  // By size, so that each vanished item looks only at the new ones that can match.
  std::unordered_map<std::int64_t, std::vector<const Info*>> bySize;
  for (const Item& b : fresh) {
    if (b && b->Size > 0) bySize[b->Size].push_back(b.get());
  }
  std::unordered_map<const Info*, std::string> folded;  // of the new items' names, made on demand
  auto foldedName = [&](const Info& b) -> const std::string& {
    auto it = folded.find(&b);
    if (it == folded.end()) it = folded.emplace(&b, uni::fold(baseName(b.Path))).first;
    return it->second;
  };

  std::unordered_map<std::string, int> claims;  // new ID -> how many vanished items chose it
  std::vector<std::pair<std::string, std::string>> chosen;
  for (const Item& a : gone) {
    if (!a || a->Size <= 0) continue;
    auto same = bySize.find(a->Size);
    if (same == bySize.end()) continue;
    std::vector<const Info*> candidates;
    for (const Info* b : same->second) {
      if (std::fabs(a->Duration - b->Duration) < 1) candidates.push_back(b);
    }
    const Info* pick = nullptr;
    if (candidates.size() == 1) {
      pick = candidates.front();
    } else if (candidates.size() > 1) {
      const std::string name = uni::fold(baseName(a->Path));
      std::vector<const Info*> named;
      for (const Info* b : candidates) {
        if (foldedName(*b) == name) named.push_back(b);
      }
      if (named.size() == 1) {
        pick = named.front();
      } else if (named.size() > 1) {
        pick = single(candidates, [&](const Info& b) { return b.ModTime == a->ModTime; });
      }
    }
    if (pick == nullptr) continue;
    ++claims[pick->ID];
    chosen.emplace_back(a->ID, pick->ID);
  }
  for (auto& [from, to] : chosen) {
    if (claims[to] == 1) out.emplace(std::move(from), std::move(to));
  }
  return out;
}

}  // namespace vimbrel::media
