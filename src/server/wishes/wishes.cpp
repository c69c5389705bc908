// The wish list's own state: made over the data folder, the switch, a profile's wishes
// moved, the change count the library answer keeps its cache by, and the library index.
#include "server/wishes/wishes.h"

#include <filesystem>

#include "server/front/marks.h"
#include "server/wishes/wish_store_internal.h"

namespace vimbrel::server {

Wishes::Wishes(const Clock& clock, const ConfigSource& settings, ViewerLookup& viewers, DiscoverySource& discovery,
               media::Library& library, std::string dataDir)
    : clock_(clock),
      settings_(settings),
      viewers_(viewers),
      discovery_(discovery),
      library_(library),
      dataDir_(std::move(dataDir)),
      store_(std::make_unique<WishStore>()) {
  MutexLock lock(store_->mu);
  store_->load(dataDir_.empty() ? "" : (std::filesystem::path(dataDir_) / "wishlist.json").string());
}

Wishes::~Wishes() = default;

bool Wishes::on() const {
  const Config cfg = settings_.config();
  return !cfg.NoLookup && !settings_.filmDatabaseKey().empty();
}

bool Wishes::offeredTo(const http::Request& r) const { return guestOf(r) == nullptr && on(); }

void Wishes::moveProfile(const std::string& from, const std::string& to) {
  WishStore& ws = *store_;
  MutexLock lock(ws.mu);
  auto it = ws.data.profiles.find(from);
  if (it == ws.data.profiles.end()) return;
  WishProfile moved = std::move(it->second);
  ws.data.profiles.erase(it);
  if (to != "-") ws.data.profiles[to] = std::move(moved);
  ++ws.gen;
  // The profile's own change has been saved already; a failed save here is logged, and
  // the next change of the wish list writes it.
  (void)ws.save();
}

std::uint64_t Wishes::generation() {
  const std::int64_t now = clock_.unixMillis() / 1000;
  WishStore& ws = *store_;
  MutexLock lock(ws.mu);
  // An arrival whose days ran out leaves the answer before the next check removes it.
  std::size_t expired = 0;
  for (const auto& [key, p] : ws.data.profiles) {
    for (const Arrival& a : p.arrived) {
      if (now - a.at >= arrivalSeconds) ++expired;
    }
  }
  if (expired != ws.expired) {
    ws.expired = expired;
    ++ws.gen;
  }
  return ws.gen;
}

std::vector<JSONText> Wishes::arrivalsFor(const std::string& profileKey,
                                          const std::function<bool(std::string_view key)>& shown) {
  std::vector<JSONText> out;
  for (const Arrival& a : arrivalsOf(profileKey, shown)) {
    if (auto text = json::encode(a)) out.push_back(std::move(*text));
  }
  return out;
}

std::shared_ptr<const LibIndex> Wishes::index() {
  // The change counts are read before the items, so an index is never newer than the
  // counts it is kept under; the items are copied only when one is built.
  const std::uint64_t libGen = library_.Generation();
  const std::uint64_t gen = discovery_.generation();
  const std::size_t count = library_.Size();
  const auto now = clock_.steady();
  {
    MutexLock lock(store_->mu);
    const std::shared_ptr<const LibIndex> kept = store_->index;
    if (kept && kept->gen == gen && kept->count == count && kept->libGen == libGen && now - kept->made < indexFor) {
      return kept;
    }
  }
  std::shared_ptr<LibIndex> built =
      buildLibIndex(library_.List(), [this](const IdentVisitor& visit) { discovery_.idents(visit); });
  built->gen = gen;
  built->libGen = libGen;
  built->made = now;
  MutexLock lock(store_->mu);
  store_->index = built;
  return built;
}

}  // namespace vimbrel::server
