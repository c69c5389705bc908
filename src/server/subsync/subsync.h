// Subtitle timing: subtitle files that do not come from the video file itself (sidecars
// and downloads) are often made for another release and run early or late by a fixed
// amount. After each library refresh, and after a download, the timing check measures
// each such file once per version of it and of its video: it compares where the file
// shows text with where the film's sound is loud in the speech band (sync_shift.h), and a
// clear result is kept in subsync.json and applied by subtitle delivery to every cue
// unless the player asks for raw timing.
//
// Owns: subsync.json in the data folder (one object from sync key to result, compact,
// mode 0600, written whole through the atomic writer after every measured track; read
// once, at the first use). A file that cannot be read is set aside as the other state
// files are (statefile.h) before anything is written over it.
//
// Thread-safety: safe from any thread. One pass runs at a time (`running_`); a pass asked
// for while one runs returns at once. `mu_` guards the results and their loading: a leaf,
// held for look-ups, storing and encoding, never while FFmpeg runs, a subtitle is read or
// the file is written.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "media/library.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/item_notes.h"
#include "server/seams/subtitle_shifts.h"
#include "server/seams/subtitle_text.h"
#include "server/seams/subtitle_timing.h"
#include "server/subsync/sync_shift.h"
#include "stream/convert.h"

namespace vimbrel::server {

// How long each step of one track's measurement may take: its subtitle read, and the
// film's loudness run once it has its place in the conversion queue (the wait for the
// place does not count: a busy queue is no fault of the film).
inline constexpr std::chrono::milliseconds kTrackLimit = std::chrono::seconds(180);

// The sync key of an external subtitle file of the item: "<id>|<12 hex digits of the
// SHA-1 of the subtitle's path>|<its mtime>|<video size>|<video mtime>", the times in
// Unix seconds and 0 for a file that cannot be examined. A change of either file gives a
// new key, and with it a new measurement.
std::string subShiftKey(const media::Info& item, const std::string& subPath);

class SubtitleSync final : public SubtitleTiming, public SubtitleShifts, public ItemNotes {
 public:
  // What the timing check reads of other parts; each must outlive it.
  struct Needs {
    std::string dataDir;                   // where subsync.json is; "" keeps results in memory
    const media::Library& main;            // the items of a library pass
    const DownloadedSubtitles& subtitles;  // each item's subtitle list
    SubtitleText& text;                    // a track's cues, as subtitle delivery reads them
    stream::Conversions& conversions;      // the queue each loudness run takes a place in
    std::chrono::milliseconds trackLimit = kTrackLimit;
  };
  explicit SubtitleSync(Needs needs);

  void checkLibrary(std::stop_token stop) override;
  void checkItem(const media::Info& item, std::stop_token stop) override;
  // Drops the results of the items' subtitle files (ItemNotes: items that became private).
  void forgetItems(const std::set<std::string>& ids) override EXCLUDES(mu_);
  // The stored shift of external text track n of the item's list when its result says
  // to use it; else 0.
  double shiftOf(const media::Info& item, int n) const override;

  // One pass over the items: each external text track of an item with an audio track that has no
  // stored result is measured and its result stored. Returns at once when a pass is
  // running. `stop` ends the pass early: a track measured only in part, or whose item
  // was still waiting for a place in the conversion queue, is not stored.
  void syncSubtitles(const std::vector<media::Item>& items, std::stop_token stop);

  // The stored result of a sync key.
  std::optional<subsync::SubShift> stored(const std::string& key) const;

 private:
  void syncItem(const media::Info& item, std::stop_token stop);
  // The cue spans of track n; none when the track cannot be read.
  std::vector<subsync::Span> subtitleLines(std::stop_token stop, const media::Info& item, int n);
  // The item's loudness on its default audio stream (else its first), in a place of the
  // conversion queue, the run limited to trackLimit from when it has the place;
  // stream::ErrStopped when `stop` came before a place did.
  Result<std::vector<double>> measure(std::stop_token stop, const media::Info& item);
  bool known(const std::string& key) const EXCLUDES(mu_);
  // Stores the result and writes subsync.json.
  void keep(const std::string& key, const subsync::SubShift& result) EXCLUDES(mu_);
  // Changes the results under the lock and writes subsync.json, unless `edit` (called at
  // once with the results, answering whether it changed them) says it changed nothing.
  // Defined and used in subsync.cpp only.
  template <class Edit>
  void change(Edit edit) EXCLUDES(mu_);
  void loadLocked() const REQUIRES(mu_);
  std::string path() const;

  const Needs needs_;
  std::atomic<bool> running_{false};
  mutable Mutex mu_;
  mutable std::map<std::string, subsync::SubShift> items_ GUARDED_BY(mu_);
  mutable bool loaded_ GUARDED_BY(mu_) = false;
  // subsync.json could not be read nor set aside: it is never written over in this run.
  mutable bool keepFile_ GUARDED_BY(mu_) = false;
  // The items with no audio track whose subtitles were left unmeasured, each named in
  // the log once in a run.
  std::set<std::string> toldNoAudio_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
