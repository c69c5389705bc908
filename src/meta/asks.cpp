// One lookup per title key, not per file: a series with hundreds of episode files, or a
// film kept in two copies, costs one request.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "meta/key.h"
#include "meta/match_rules.h"

namespace vimbrel::meta {

namespace {

struct Group {
  const media::Info* real = nullptr;  // the first item that is not a home video; none = home only
  std::map<int, int> years;  // year → series items with it
};

// The year a series is asked with: the one its items carry most often, the smaller on a
// tie (the map walks years in ascending order, so the first maximum is the smallest).
int commonYear(const std::map<int, int>& years) {
  int best = 0;
  int count = 0;
  for (const auto& [year, n] : years) {
    if (n > count) {
      best = year;
      count = n;
    }
  }
  return best;
}

}  // namespace

Asks chooseAsks(const std::vector<media::Info>& items) {
  std::vector<std::string> order;
  std::map<std::string, Group> groups;
  for (const auto& item : items) {
    std::string key = Key(item);
    auto [it, fresh] = groups.try_emplace(key);
    if (fresh) order.push_back(std::move(key));
    Group& g = it->second;
    if (item.Home) continue;
    if (!g.real) g.real = &item;
    if (!item.Show.empty() && item.Year > 0) ++g.years[item.Year];
  }

  Asks out;
  for (const auto& key : order) {
    const Group& g = groups.at(key);
    if (!g.real) {
      out.home.insert(key);
      continue;
    }
    Ask a;
    a.key = key;
    a.show = g.real->Show;
    a.title = g.real->Title;
    a.folder = g.real->Folder;
    a.year = a.show.empty() ? g.real->Year : commonYear(g.years);
    out.asks.push_back(std::move(a));
  }
  return out;
}

}  // namespace vimbrel::meta
