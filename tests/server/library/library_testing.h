// Stand-ins of the library tests for the parts the library answer and the item records
// read: the metadata store's records as a test gives them, and the parts of a server
// without a data folder in which no other part is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "server/library/imdb_ratings.h"
#include "server/library/library_answer.h"
#include "server/library/meta_records.h"
#include "server/seams/null_downloaded_subtitles.h"
#include "server/seams/null_friend_shelf.h"
#include "server/seams/null_intro_ranges.h"
#include "server/seams/null_tools_download.h"

namespace vimbrel::server::librarytest {

// The metadata store's records as a test gives them: the titles' records (none while
// null), the episodes' by title key, season and episode, and the store fetching while
// `fetching` is set, with `done` of `total` details when the total is known (above 0). The
// count never moves.
struct GivenRecords final : MetaRecords {
  std::shared_ptr<const MetaMap> all;
  std::map<std::tuple<std::string, int, int>, EpisodeFacts> episodes;
  std::atomic<bool> fetching{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};

  std::shared_ptr<const MetaMap> titles() const override { return all; }
  std::optional<EpisodeFacts> episode(std::string_view key, int season, int episode) const override {
    auto it = episodes.find({std::string(key), season, episode});
    if (it == episodes.end()) return std::nullopt;
    return it->second;
  }
  bool working() const override { return fetching.load(); }
  std::optional<std::pair<std::int64_t, std::int64_t>> syncProgress() const override {
    if (total.load() <= 0) return std::nullopt;
    return std::make_pair(done.load(), total.load());
  }
  std::uint64_t generation() const override { return 0; }
};

// The parts of a server without a data folder whose other parts are not built yet, with
// these metadata records and ranges.
inline LibraryParts partsWith(const MetaRecords& meta, const IntroRanges& ranges = nullIntroRanges()) {
  static const std::shared_ptr<imdb::Store> noStore;
  static const ImdbRatings noRatings(noStore);
  return LibraryParts{.meta = meta,
                      .ratings = noRatings,
                      .ranges = ranges,
                      .subtitles = nullDownloadedSubtitles(),
                      .tools = nullToolsDownload(),
                      .friends = nullFriendShelfSource()};
}

}  // namespace vimbrel::server::librarytest
