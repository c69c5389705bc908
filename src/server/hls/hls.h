// HLS sessions: adaptive playback of an item as a master playlist of quality rungs, one
// playlist per rung, and 2-second MPEG-TS segments that FFmpeg makes on demand into a
// folder below the data folder's "hls". A run is one FFmpeg process writing consecutive
// segments of one item, audio track and rung for one playback session (the player's
// "sid"); it starts at the segment a player asks for, pauses once it is far ahead of the
// player, continues in the same folder when the player comes near its last segment, and
// is removed (its folder with it) when nobody asks for its segments for a while, when a
// seek needs a new run, or when the owner stops its viewer.
//
// Two promises hold at all times: a key has at most one run, and no FFmpeg process of a
// run lives outside the table (a new run is filed before anything starts, and whatever it
// displaced is stopped); and every live FFmpeg process of a run holds an FFmpeg slot of
// the caller that started or continued it, given back when that process ends and before
// the run is marked ended.
//
// Thread-safety: every public method is safe from any thread. One lock, mu_, guards the
// table; it is held only for bookkeeping, never while a process is started or waited for
// or a file is touched. Each run's process is waited for by one task, which alone marks
// the run ended. Runs are stopped (cancelled, waited for, their folder deleted) with mu_
// let go: by the request that displaced them, or in tasks of their own for the reaper and
// stopViewer.
//
// Lock order: mu_ is a leaf; the FFmpeg slots' lock is taken with it let go.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "proc/proc.h"
#include "proc/sandbox.h"
#include "server/latch.h"
#include "server/seams/clock.h"
#include "server/seams/hls_runs.h"
#include "server/seams/own_items.h"
#include "server/watching.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "stream/slots.h"

namespace vimbrel::server {

// The timing of the runs; tests shorten them.
struct HlsTimes {
  // A run whose segments nobody asked for this long is removed.
  std::chrono::milliseconds idle{40'000};
  // A run more than this many segments ahead of the highest one asked for pauses.
  int lead = 60;
  // A paused run continues, and a running run is waited for, within this many segments.
  int near = 6;
  // The longest a segment request waits for its segment.
  std::chrono::milliseconds patience{25'000};
  // How often the reaper removes idle runs and pauses runs far ahead.
  std::chrono::milliseconds reapEvery{10'000};
  // How often a waiting segment request looks for its segment.
  std::chrono::milliseconds poll{60};
};

// What a run does outside the table: making its folder and starting its FFmpeg. Tests
// stand in to count the processes started or to fail the folder (a full disk).
class HlsRunTools {
 public:
  virtual ~HlsRunTools() = default;
  // Makes a run's folder (and its parents) and lets the boxed FFmpeg write in it.
  virtual Result<void> makeFolder(const std::string& folder) = 0;
  // The FFmpeg command of one run with these arguments, ended by the stop token.
  virtual proc::Cmd launch(std::stop_token stop, std::vector<std::string> args) = 0;
};

// The system's own: proc::makeWritable and a boxed FFmpeg.
HlsRunTools& systemHlsRunTools();

class HlsSessions final : public HlsRuns {
 public:

  // What the runs reach of other parts; each must outlive the table.
  struct Needs {
    // Where the runs' folders go (the data folder's "hls"); "" when the server keeps no
    // data folder (then no run can start).
    std::string folder;
    const Clock& clock;
    stream::Slots& slots;
    stream::Encoder& encoder;
    stream::FeatureProbe& features;
    // Which items are the private library's (named by id in log lines).
    const OwnItems& own;
    HlsRunTools& tools = systemHlsRunTools();
    HlsTimes times = {};
  };

  // Starts the reaper.
  explicit HlsSessions(Needs needs);
  // Stops every run and the reaper.
  ~HlsSessions() override;
  HlsSessions(const HlsSessions&) = delete;
  HlsSessions& operator=(const HlsSessions&) = delete;

  // GET /api/media/{id}/hls/{rest...}: the master playlist, a rung's playlist, or a
  // segment, with the query "a" (audio position) and "sid" (session word).
  void handleHLS(http::Request& r, http::ResponseWriter& w, const media::Info& item);

  // ---- HlsRuns ----
  // Removes every run of the viewer from the table and stops each in a task of its own.
  void stopViewer(std::string_view viewerKey) override EXCLUDES(mu_);

  // Removes the runs unseen for longer than `idle` and stops each in a task of its own.
  void reap() EXCLUDES(mu_);
  // Pauses the running runs more than `lead` segments ahead of the highest one asked for.
  void rest() EXCLUDES(mu_);
  // Stops every run and waits for each; later requests start none.
  void stopAll() EXCLUDES(mu_);

  // What a key's run is at this moment, for the tests and the log.
  struct RunView {
    std::string viewer;
    std::string folder;
    int first = 0;
    bool running = false;
    int lastWant = 0;
  };
  std::optional<RunView> look(const std::string& key) const EXCLUDES(mu_);
  std::size_t runCount() const EXCLUDES(mu_);

  // A run's key: "sid|id|audio|label".
  static std::string keyOf(std::string_view sid, std::string_view itemId, int audio, int label);

 private:
  // One FFmpeg run. Everything but `cancel` and `done` is fixed when it is made; `done` is
  // raised by the one task that waits for its process (or by its starter when no process
  // started), after the slot it held was given back.
  struct Run {
    std::string key;
    std::string viewer;
    std::string folder;
    int first = 0;
    std::stop_source cancel;
    Latch done;
  };
  using RunPtr = std::shared_ptr<Run>;
  // A key's place in the table: its run and what the player asked of it.
  struct Entry {
    RunPtr run;
    std::chrono::steady_clock::time_point lastSeen;
    int lastWant = 0;
  };
  // What one segment request is about.
  struct Want {
    const media::Info& item;
    std::string key;
    int audio = 0;
    int label = 0;
    int n = 0;
    int segments = 0;
  };
  // How a start ended for the request: the run it filed (which may have been displaced
  // since); an error to answer, busy when no FFmpeg slot was free; or neither, when the
  // key's run was no longer the one the request saw and nothing was started.
  struct Started {
    RunPtr run;
    std::optional<Error> error;
    bool busy = false;
  };
  struct Waiting;

  void serveSegment(http::Request& r, http::ResponseWriter& w, const Want& want) EXCLUDES(mu_);
  // Starts a new run for the key in place of `seen`, the run the request found (null for
  // none).
  Started start(http::Request& r, const Want& want, const RunPtr& seen) EXCLUDES(mu_);
  void resume(http::Request& r, const RunPtr& paused, const Want& want, int next) EXCLUDES(mu_);
  // Starts FFmpeg for a filed run from segment `from`, holding `slot`, and the task that
  // waits for it; the error when it could not start (the slot then given back). Only a
  // new run (`mayRetry`) is tried again in software when it fails before its first
  // segment.
  Result<void> launch(const RunPtr& run, const Want& want, int from, stream::Slot slot, bool mayRetry);
  Result<void> startProcess(Waiting& job);
  // The task's part: waits for the process (and the one software retry), logs a failure,
  // gives the slot back, marks the run ended.
  void waitFor(Waiting& job);
  // Removes the entry of `run` when it is still the one filed under its key.
  void unfile(const RunPtr& run) EXCLUDES(mu_);
  // Takes the entries that `pred` picks out of the table; their runs.
  template <class Pred>
  std::vector<RunPtr> takeOut(Pred pred) EXCLUDES(mu_);
  // Stops each run in a task of its own (here when no task can be made).
  void stopLater(std::vector<RunPtr> runs);
  // Cancels the run, waits until it has ended, and deletes its folder.
  static void stop(const RunPtr& run);
  // Whether segment n is in the folder: FFmpeg renames each segment into place once it is
  // whole, and a run that ends with nothing to write leaves an empty file, which is none.
  static bool present(const std::string& folder, int n);
  // The last segment present in an unbroken series from max(from, first); one less than
  // that start when it is missing.
  static int made(const Run& run, int from);
  static bool running(const Run& run);

  const std::string folder_;
  const Clock& clock_;
  stream::Slots& slots_;
  stream::Encoder& encoder_;
  stream::FeatureProbe& features_;
  const OwnItems& own_;
  HlsRunTools& tools_;
  const HlsTimes times_;

  mutable Mutex mu_;
  std::map<std::string, Entry, std::less<>> runs_ GUARDED_BY(mu_);
  // Raised by each new run: the folders' counter.
  int counter_ GUARDED_BY(mu_) = 0;
  bool closing_ GUARDED_BY(mu_) = false;

  // The reaper, the runs' waiting tasks and the stops; last, so it ends first.
  Watching tasks_;
};

}  // namespace vimbrel::server
