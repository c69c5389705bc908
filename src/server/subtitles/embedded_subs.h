// The text subtitle tracks inside video files, turned into cached WebVTT files. One
// FFmpeg run per video file writes every one of its text tracks whose cache is stale, since
// reading a large file is the cost; requests for any track of a file that is being read
// wait for that run instead of starting another. At most two runs work at once in the
// whole server (the lane); each has a time limit of its own and goes on when the request
// that started it gives up.
//
// Thread-safety: every public method is safe from any thread. One lock, mu_, guards the
// runs by item and the lane's free places; it is never held while FFmpeg runs or while
// a file is read or written.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "media/info.h"
#include "server/seams/own_items.h"
#include "server/seams/tasks.h"

namespace vimbrel::server {

// The FFmpeg run of an extraction: its combined output and how it ended.
class ExtractTool {
 public:
  virtual ~ExtractTool() = default;
  // FFmpeg with `args` (after the program name), in the sandbox, ended by `stop`.
  virtual std::pair<std::string, Result<void>> run(std::stop_token stop, std::vector<std::string> args) = 0;
};

// The tool runner's FFmpeg.
ExtractTool& ffmpegExtract();

// Extraction runs that may work at once, and the time limit of each.
inline constexpr int kExtractLanes = 2;
inline constexpr std::chrono::milliseconds kExtractTimeLimit{std::chrono::seconds(1200)};

class EmbeddedSubs {
 public:
  struct Needs {
    Tasks& tasks;      // where each run works (the server's tasks, ended with it)
    ExtractTool& tool;
    const OwnItems& own;  // which items are the private library's (named by ID in logs)
    int lanes = kExtractLanes;
    std::chrono::milliseconds timeLimit = kExtractTimeLimit;
  };
  explicit EmbeddedSubs(Needs needs);
  EmbeddedSubs(const EmbeddedSubs&) = delete;
  EmbeddedSubs& operator=(const EmbeddedSubs&) = delete;

  // Makes sure the cache file of embedded track n of `list` (the item's subtitle list) in
  // `dir` exists and is up to date, starting the item's run or joining the one under way;
  // at most twice. ErrGone when `stop` (the request's) comes first; the run goes on.
  Result<void> extract(std::stop_token stop, const media::Info& item, const std::vector<media::Stream>& list, int n,
                       const std::string& dir) EXCLUDES(mu_);

  // Requests waiting for a run of the item now (tests wait for them to gather).
  int waiting(std::string_view id) const EXCLUDES(mu_);

  // The request gave up waiting.
  static const Error ErrGone;

 private:
  // One run over a video file: fired once it has ended.
  struct Run {
    bool done = false;
    int waiting = 0;
  };

  // The run itself: a lane, one FFmpeg run for every stale text track, the files renamed
  // into place; then, in this order, the lane given back, the entry removed and the
  // signal fired.
  // `item` is a copy (the run outlives the request), so whether it is a private item
  // was learnt from the library's own record first.
  void pass(const media::Info& item, bool isPrivate, const std::vector<media::Stream>& list, const std::string& dir,
            const std::shared_ptr<Run>& run, std::stop_token life) EXCLUDES(mu_);
  void work(const media::Info& item, bool isPrivate, const std::vector<media::Stream>& list, const std::string& dir,
            std::stop_token life) EXCLUDES(mu_);

  Needs needs_;
  mutable Mutex mu_;
  CondVar changed_;  // a run ended, or a lane came free
  std::map<std::string, std::shared_ptr<Run>, std::less<>> runs_ GUARDED_BY(mu_);
  int freeLanes_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
