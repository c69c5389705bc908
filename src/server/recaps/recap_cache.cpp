/*
 * Keeps search results by query text within a fixed number of entries, and turns them into two
 * JSON texts and back. Both put and take end in trim, so the cap holds after either. decode only
 * parses the recaps text and leaves joining it with the times to take. Nothing here locks, so the
 * caller must hold its lock for the whole call.
 */
#include "server/recaps/recap_cache.h"

#include <algorithm>

namespace vimbrel::server {

void RecapCache::put(const std::string& query, Entry e) {
  entries.insert_or_assign(query, std::move(e));
  trim();
}

void RecapCache::trim() {
  if (entries.size() <= recapMaxEntries) return;
  // Oldest first; equal times by query, so the same file always keeps the same entries.
  std::vector<std::pair<std::int64_t, const std::string*>> order;
  order.reserve(entries.size());
  for (const auto& [query, e] : entries) order.emplace_back(e.fetched, &query);
  const std::size_t drop = entries.size() - recapMaxEntries;
  // With 2001 entries drop is 1, and only position 0 has to be right: it receives the oldest
  // entry.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop - 1), order.end(),
                   [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : *a.second < *b.second; });
  std::vector<std::string> gone;
  gone.reserve(drop);
  for (std::size_t i = 0; i < drop; ++i) gone.push_back(*order[i].second);
  for (const std::string& query : gone) entries.erase(query);
}

Result<std::pair<std::string, std::string>> RecapCache::encode() const {
  json::Writer lists;
  lists.beginObject();
  std::map<std::string, std::int64_t> times;
  for (const auto& [query, e] : entries) {
    lists.field(query, e.videos);
    times.emplace(query, e.fetched);
  }
  lists.endObject();
  // One check after the whole object is written covers every entry, so a failure yields no partial
  // text.
  if (lists.failed()) return fail("json: " + lists.failure());
  auto stamps = json::encode(times);
  if (!stamps) return std::unexpected(stamps.error());
  return std::pair(lists.take(), std::move(*stamps));
}

void RecapCache::decode(const std::optional<std::string>& recaps, const std::optional<std::string>& times,
                        std::int64_t now) {
  entries.clear();
  if (!recaps) return;
  RecapLists lists;
  if (!json::decode(*recaps, lists)) return;
  take(std::move(lists), times, now);
}

void RecapCache::take(RecapLists lists, const std::optional<std::string>& times, std::int64_t now) {
  // Needed although decode clears too, because take can be called directly on a filled cache.
  entries.clear();
  std::map<std::string, std::int64_t> stamps;
  if (times && !json::decode(*times, stamps)) stamps.clear();
  for (auto& [query, videos] : lists) {
    // Only queries in lists become entries; a time without a matching query is ignored.
    auto t = stamps.find(query);
    // A time still to come would keep the entry for ever.
    const std::int64_t fetched = t == stamps.end() ? now : std::min(t->second, now);
    entries.emplace_hint(entries.end(), query, Entry{std::move(videos), fetched});
  }
  trim();
}

}  // namespace vimbrel::server
