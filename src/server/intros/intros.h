// Intro, credits and recap detection: after each library refresh the episodes of every
// season are compared by their sound, and each gets the stretch it shares with the next
// episode at its start (the intro) and at its end (the credits), and the clips of the
// episode before it at its start (the recap). The players offer to skip them.
//
// The comparison works on FFmpeg's Chromaprint fingerprints (fingerprint_match.h), one
// FFmpeg at a time, each run in a place of the conversion queue (never one of the FFmpeg
// slots that playback counts on); fingerprints are
// cached in the folder fp of the data folder ("<id>_<modTime>.fp" for the first 600 s,
// "_tail.fp" for the last 420 s, "_whole.fp" for the whole file), results in intros.json
// (item ID to entry), written through the atomic writer after every examined episode.
//
// An episode is examined again when its file changes; its intro and its credits, each
// when none was found, are looked for again when its season's episode count changes; a
// recap is looked for once per file version.
//
// Thread-safety: safe from any thread. One pass at a time (running_); a second call
// returns at once. mu_ is a leaf: readers hold it for one lookup, the pass to read one
// entry or to store one and encode the map; FFmpeg runs and the file write happen
// outside it. saving_ orders the writes of intros.json and is never held with mu_ taken
// first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "media/library.h"
#include "server/intros/fingerprint_match.h"
#include "server/library/library_answer.h"
#include "server/seams/intro_detection.h"
#include "server/seams/intro_ranges.h"
#include "server/seams/item_notes.h"
#include "stream/convert.h"

namespace vimbrel::server {

// What the fingerprints cover: the first kHeadSeconds, the last kTailSeconds, the whole.
enum class FingerprintPart { head, tail, whole };
inline constexpr double kHeadSeconds = 600;
inline constexpr double kTailSeconds = 420;
// The time limits of one FFmpeg run: a head or a tail, and the whole file.
inline constexpr std::chrono::seconds kPartRunLimit{300};
inline constexpr std::chrono::seconds kWholeRunLimit{600};
// A fingerprint of fewer bytes (100 values) is of no use.
inline constexpr std::size_t kShortestFingerprint = 400;
// The shortest shared run that is an intro, and that is credits.
inline constexpr double kShortestIntro = 20;
inline constexpr double kShortestCredits = 15;
// Credits start after this share of the episode.
inline constexpr double kCreditsAfter = 0.75;

// The FFmpeg arguments of one fingerprint of the file at `path`.
std::vector<std::string> fingerprintArgs(const std::string& path, FingerprintPart part);

// The FFmpeg runs that make fingerprints: the tool runner's FFmpeg in the sandbox, or a
// test's stand-in.
class FingerprintTool {
 public:
  virtual ~FingerprintTool() = default;
  // FFmpeg's standard output for the arguments; an error when the run fails, is ended by
  // `stop` or lasts longer than `limit`.
  virtual Result<std::string> run(std::stop_token stop, const std::vector<std::string>& args,
                                  std::chrono::seconds limit) = 0;
};
FingerprintTool& ffmpegFingerprints();

// One examined episode, the value type of intros.json.
struct IntroEntry {
  std::int64_t modTime = 0;      // "modTime": the file's modification time when examined
  int peers = 0;                 // "peers": the episodes its season had then
  std::optional<Range> intro;    // "intro"
  std::optional<Range> credits;  // "credits"
  bool tail = false;             // "tail": the credits were looked for
  std::optional<Range> recap;    // "recap"
  bool recapped = false;         // "recapped": the recap was looked for (or needs none)

  bool operator==(const IntroEntry&) const = default;
};
template <class F>
void fields(F& f, IntroEntry& e) {
  f("modTime", e.modTime);
  f("peers", e.peers);
  f.omitEmpty("intro", e.intro);
  f.omitEmpty("credits", e.credits);
  f.omitEmpty("tail", e.tail);
  f.omitEmpty("recap", e.recap);
  f.omitEmpty("recapped", e.recapped);
}

class Intros final : public IntroDetection, public IntroRanges, public ItemNotes {
 public:
  struct Needs {
    std::string path;   // intros.json
    std::string fpDir;  // the fingerprint folder
    // The main library, whose items each pass goes over.
    const media::Library& library;
    // Every FFmpeg run of the detection takes a place in this queue, waiting while none
    // is free, so that the background work shares one bound and playback keeps its slots.
    stream::Conversions& conversions;
    FingerprintTool& tool;
  };

  // Reads intros.json: a missing file gives no entries; one that cannot be read is kept
  // aside (and never written over when it cannot be).
  explicit Intros(Needs needs);
  Intros(const Intros&) = delete;
  Intros& operator=(const Intros&) = delete;

  void detectLibrary(std::stop_token stop) override;
  // One pass over the items; ends after the episode at hand once `stop` is requested,
  // which is then not stored.
  void detect(const std::vector<media::Item>& items, std::stop_token stop) EXCLUDES(mu_, saving_);

  // The stored intro, when it lasts kShortestIntro or more; the stored credits and recap.
  std::optional<Range> intro(std::string_view id) const EXCLUDES(mu_);
  std::optional<Range> credits(std::string_view id) const EXCLUDES(mu_);
  std::optional<Range> recap(std::string_view id) const EXCLUDES(mu_);
  // The stored entry, as intros.json has it.
  std::optional<IntroEntry> entry(std::string_view id) const EXCLUDES(mu_);

  ItemRanges rangesOf(std::string_view id) const override EXCLUDES(mu_);
  // Drops the items' entries (ItemNotes: items that became private).
  void forgetItems(const std::set<std::string>& ids) override EXCLUDES(mu_, saving_);
  std::uint64_t generation() const override { return generation_.load(); }

 private:
  Result<Fingerprint> fingerprint(const media::Info& item, FingerprintPart part, std::stop_token stop);
  // The run the episode shares with its partner in their heads or tails, as a range
  // from the start of the episode's file.
  std::optional<Range> shared(const media::Info& episode, const media::Info& partner, FingerprintPart part,
                              std::stop_token stop);
  // Examines the episode at place i of its sorted season: the ranges it found anew.
  int examine(const std::vector<const media::Info*>& season, std::size_t i, std::stop_token stop)
      EXCLUDES(mu_, saving_);
  void store(const std::string& id, IntroEntry e) EXCLUDES(mu_, saving_);
  // Changes the entries under the lock and writes intros.json, unless `edit` (called at
  // once with the entries, answering whether it changed them) says it changed nothing.
  // Defined and used in intros.cpp only.
  template <class Edit>
  void change(Edit edit) EXCLUDES(mu_, saving_);
  Result<std::string> runTool(const std::vector<std::string>& args, std::chrono::seconds limit,
                              std::stop_token stop);

  const Needs n_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> generation_{1};

  mutable SharedMutex mu_;
  std::map<std::string, IntroEntry> items_ GUARDED_BY(mu_);

  Mutex saving_;
  // intros.json could be neither read nor kept aside: it is never written over.
  bool keepFile_ GUARDED_BY(saving_) = false;
};

}  // namespace vimbrel::server
