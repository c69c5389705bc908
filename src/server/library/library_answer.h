// The library answer (GET /api/library) and the item records of the item routes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "media/info.h"

namespace vimbrel::media {
class Library;
}

namespace vimbrel::server {

struct Config;
class DownloadedSubtitles;
class FriendShelfSource;
class IntroRanges;
class ItemAccess;
class LookupSwitch;
class MetaRecords;
class OwnAges;
class TitleRatings;
class ToolsDownload;
class Viewers;
class WishShelf;

// JSON already encoded, written into an answer as it is.
using JSONText = std::string;
// Title key -> that title's metadata record, encoded.
using MetaMap = std::map<std::string, JSONText>;

// The metadata records one answer shows (title key -> encoded record, empty for null), for
// a part that changes a few of them: the records stay where they are kept (the store's
// snapshot, the friends' maps), and only a record a part replaces is held anew.
class ShownMeta {
 public:
  using Views = std::map<std::string_view, std::string_view>;
  // Over the answer's views; the texts of the replaced records go into `owned`, which
  // must outlive the views.
  ShownMeta(Views& records, std::deque<JSONText>& owned) : records_(records), owned_(owned) {}

  // The record shown under the key, or nothing when the answer shows none.
  std::optional<std::string_view> find(std::string_view key) const {
    auto it = records_.find(key);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  // Shows `record` in place of the key's record; a key the answer does not show stays out.
  void replace(std::string_view key, JSONText record) {
    auto it = records_.find(key);
    if (it == records_.end()) return;
    it->second = owned_.emplace_back(std::move(record));
  }

 private:
  Views& records_;
  std::deque<JSONText>& owned_;
};

// A stretch of a video in seconds: an intro, end credits, a recap.
struct Range {
  double start = 0;  // "start"
  double end = 0;    // "end"

  bool operator==(const Range&) const = default;
};
template <class F>
void fields(F& f, Range& r) {
  f("start", r.start);
  f("end", r.end);
}

// The ranges known of one item; absent ones are left out of its record.
struct ItemRanges {
  std::optional<Range> intro;
  std::optional<Range> credits;
  std::optional<Range> recap;
};

// The metadata store's record of one episode, as far as the item record shows it.
struct EpisodeFacts {
  std::string title;
  std::string overview;
};

// The tools download while it runs ("downloading", pct = share done) or after it failed
// ("failed", pct 0).
struct ToolsStatus {
  std::string state;
  int pct = 0;

  bool operator==(const ToolsStatus&) const = default;
};
// Its keys go out sorted, as a map's would: "pct", "state".
template <class F>
void fields(F& f, ToolsStatus& t) {
  f("pct", t.pct);
  f("state", t.state);
}

// What the library answer and the item records read of other parts, each an interface
// the server chooses once (ServerParts::library holds the tests' stand-ins). The answer is
// kept once built and served again while nothing it was built from moved (see
// library_answer.cpp), so each part that can change what it gives here has a generation:
// a count it moves after every such change, under the same rule as
// media::Library::Generation (the new state visible first, then the count).
struct LibraryParts {
  // ---- The metadata store (library/meta_records.h) ----
  const MetaRecords& meta;
  // ---- IMDb ratings (library/title_ratings.h) ----
  const TitleRatings& ratings;

  // ---- The lookup switch ----
  // Whether the title key may be looked up online, and the count that moves when that
  // may have changed (seams/lookup_switch.h). Absent: every title may.
  const LookupSwitch* lookups = nullptr;

  // ---- Intro, credits and recap detection (seams/intro_ranges.h) ----
  const IntroRanges& ranges;
  // ---- Downloaded subtitles (seams/downloaded_subtitles.h) ----
  const DownloadedSubtitles& subtitles;
  // ---- The tools download (seams/tools_download.h) ----
  const ToolsDownload& tools;
  // ---- Friends (seams/friend_shelf.h) ----
  const FriendShelfSource& friends;

  // ---- The wish list ----
  // Whether it is offered, the arrivals and their change count (seams/wish_shelf.h).
  WishShelf* wishes = nullptr;

  // ---- Age rules ----
  // Shows the owner's own age decisions in the records, and moves when an age rule
  // changes (what ServerParts::ageGate and the friends' shelf answer too;
  // seams/own_ages.h). Absent: no decision of the owner's.
  const OwnAges* ownAges = nullptr;
};

// What the library answer shows of the work under way, read once per poll: the answer
// and the stamp its memory compares both take this one reading.
struct WorkState {
  // The main library (the private one plays no part).
  bool scanning = false;
  bool reading = false;  // probing files
  bool empty = true;     // its index holds nothing
  std::int64_t done = 0;
  std::int64_t total = 0;
  // The metadata store.
  bool fetching = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> details;  // done, total
  std::optional<ToolsStatus> tools;
};
WorkState workOf(const media::Library& lib, const LibraryParts& parts);

// The "scanning" flag: the main library probes, or the metadata store fetches, or a scan
// runs over an empty index (a first scan shows from its very start, while folders are
// still walked and nothing is known to probe yet).
bool busy(const WorkState& w);

// The "progress" object: the files probed while the main library probes, else the
// details fetched while the metadata store fetches them, else none (null).
struct ScanProgress {
  std::string_view phase;  // "files" or "details"
  std::int64_t done = 0;
  std::int64_t total = 0;
};
// Its keys go out sorted, as a map's would: "done", "phase", "total". Written only (its
// phase is a view of a constant).
template <class F>
void fields(F& f, ScanProgress& p) {
  f("done", p.done);
  f("phase", p.phase);
  f("total", p.total);
}
std::optional<ScanProgress> scanProgress(const WorkState& w);

// What the library answer reads besides LibraryParts: the main library, the viewers' user
// data (positions, My List, the titles hidden from Continue Watching) and who may watch
// which item.
struct LibraryAnswerReads {
  const media::Library& library;
  const Viewers& viewers;
  const ItemAccess& access;
  const LibraryParts& parts;
};

// The library answers kept by one server: per variant the last encoded answer (see
// answer_cache.h), and the view of the main library shared by the builds of every
// variant. Safe from any thread; its locks are its own and are held while an answer is
// built (see library/library_api.h for their order).
class LibraryAnswerMemory {
 public:
  LibraryAnswerMemory();
  ~LibraryAnswerMemory();
  LibraryAnswerMemory(const LibraryAnswerMemory&) = delete;
  LibraryAnswerMemory& operator=(const LibraryAnswerMemory&) = delete;

 private:
  friend void answerLibrary(LibraryAnswerMemory& memory, const LibraryAnswerReads& reads, const Config& cfg,
                            const std::string& profile, http::Request& r, http::ResponseWriter& w);
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// Writes the library answer for the profile: the kept one while nothing it was built from
// moved, else a new one (500 "cannot encode" when a value could not be encoded).
void answerLibrary(LibraryAnswerMemory& memory, const LibraryAnswerReads& reads, const Config& cfg,
                   const std::string& profile, http::Request& r, http::ResponseWriter& w);

// Library answers built by this process, whatever the server: every poll that could
// not be answered from the kept answer counts one (tests and benchmarks watch it).
std::uint64_t libraryAnswersBuilt();

}  // namespace vimbrel::server
