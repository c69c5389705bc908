#include "server/viewers/handover.h"

#include <optional>

namespace vimbrel::server {

namespace {

// Moves one viewer's map to another key, merging with what the target holds (`keep`
// decides between two values for one entry: true keeps the target's).
template <class V, class Keep>
void moveViewer(profiles::PerViewer<V>& m, const std::string& from, const std::string& to, Keep keep) {
  auto node = m.extract(from);
  if (node.empty()) return;
  auto& target = m[to];
  for (auto& [k, v] : node.mapped()) {
    auto [it, fresh] = target.try_emplace(k, v);
    if (!fresh && !keep(it->second, v)) it->second = v;
  }
}

}  // namespace

// The anonymous viewer's data given to a profile or back to it. Positions keep the more
// recent; list and hidden entries the later time; seconds watched add up.
void moveAll(profiles::UserData& d, const std::string& from, const std::string& to, bool statistics) {
  moveViewer(d.progress, from, to, [](const profiles::Position& have, const profiles::Position& come) {
    return have.updated >= come.updated;
  });
  moveViewer(d.list, from, to, [](std::int64_t have, std::int64_t come) { return have >= come; });
  moveViewer(d.cwHidden, from, to, [](std::int64_t have, std::int64_t come) { return have >= come; });
  if (!statistics) return;
  for (auto* m : {&d.days, &d.titles}) {
    auto node = m->extract(from);
    if (node.empty()) continue;
    auto& target = (*m)[to];
    for (const auto& [k, v] : node.mapped()) target[k] += v;
  }
}

// The level of smallest age among the profiles, or "".
std::string strictestLevel(const profiles::ProfileFile& f) {
  std::string level;
  std::optional<int> age;
  for (const auto& p : f.profiles) {
    auto a = profiles::levelAge(p.Level);
    if (a && (!age || *a < *age)) {
      age = a;
      level = p.Level;
    }
  }
  return level;
}

}  // namespace vimbrel::server
