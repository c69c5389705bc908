/*
 * Turns the text tracks inside a video into WebVTT cache files, with one FFmpeg run per item
 * shared by the requests that need it. extract() finds or creates the item's Run, hands pass() to
 * the task runner and waits on changed_; pass() takes a lane, calls work() and wakes the waiters.
 * A Run carries no outcome: waiters look at the cache file again, so a file renamed into place is
 * the sign of success.
 */
#include "server/subtitles/embedded_subs.h"

#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "log/log.h"
#include "proc/deadline.h"
#include "proc/proc.h"
#include "proc/sandbox.h"
#include "server/playback/stream_run.h"
#include "server/private/scrub.h"
#include "server/subtitles/subtitle_files.h"
#include "stream/convert.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

const Error EmbeddedSubs::ErrGone("subtitles: the request ended while the track was being read");

namespace {

class FfmpegExtract final : public ExtractTool {
 public:
  std::pair<std::string, Result<void>> run(std::stop_token stop, std::vector<std::string> args) override {
    proc::Cmd cmd = proc::Command(std::move(stop), "ffmpeg", std::move(args));
    return cmd.CombinedOutput();
  }
};

// One output of a run: track n's temporary file, renamed onto its cache name.
struct Output {
  int n = 0;
  std::string dest, tmp;
};

}  // namespace

ExtractTool& ffmpegExtract() {
  static FfmpegExtract tool;
  return tool;
}

EmbeddedSubs::EmbeddedSubs(Needs needs) : needs_(needs), freeLanes_(needs.lanes) {}

Result<void> EmbeddedSubs::extract(std::stop_token stop, const media::Info& item,
                                   const std::vector<media::Stream>& list, int n, const std::string& dir) {
  // Worked out once, from the video's size and time as they are now, so both rounds and the last
  // check look for the same file.
  const std::string name = embeddedName(dir, item, n);
  // A run that started before this request may have found the track fresh then, or may
  // have been a run over older facts of the file: one more run settles it.
  for (int round = 0; round < 2; ++round) {
    if (stream::upToDate(name, item.Path)) return {};
    std::shared_ptr<Run> run;
    bool start = false;
    {
      MutexLock lock(mu_);
      auto it = runs_.find(item.ID);
      if (it == runs_.end()) {
        run = std::make_shared<Run>();
        runs_.emplace(item.ID, run);
        start = true;
      } else {
        // pass() removes the entry in the same locked step that sets done, so a run found here has
        // not ended and will still wake this request.
        run = it->second;
      }
      ++run->waiting;
    }
    if (start) {
      // The job holds copies and a share of the Run because it may outlive the request; `this` is
      // a bare pointer, so the object must outlive the job.
      std::function<void(std::stop_token)> job = [this, item, isPrivate = needs_.own.isPrivate(item), list, dir,
                                                  run](std::stop_token life) {
        pass(item, isPrivate, list, dir, run, std::move(life));
      };
      // A server going away runs no task: the request does the work itself.
      if (!needs_.tasks.spawn(job)) job(std::stop_token());
    }
    MutexLock lock(mu_);
    changed_.wait(mu_, stop, [&run]() REQUIRES(mu_) { return run->done; });
    --run->waiting;
    // A run that has ended counts even when `stop` came too; only an unfinished one gives ErrGone.
    if (!run->done) return fail(ErrGone);
  }
  if (stream::upToDate(name, item.Path)) return {};
  return fail(errorf("track %d could not be read as text", n));
}

int EmbeddedSubs::waiting(std::string_view id) const {
  MutexLock lock(mu_);
  auto it = runs_.find(id);
  return it == runs_.end() ? 0 : it->second->waiting;
}

void EmbeddedSubs::pass(const media::Info& item, bool isPrivate, const std::vector<media::Stream>& list,
                        const std::string& dir, const std::shared_ptr<Run>& run, std::stop_token life) {
  bool lane = false;
  {
    MutexLock lock(mu_);
    lane = changed_.wait(mu_, life, [this]() REQUIRES(mu_) { return freeLanes_ > 0; });
    if (lane) --freeLanes_;
  }
  // With no lane, `life` ended first: the work is skipped, but the run is still marked done below,
  // or its waiters would sleep on.
  if (lane) work(item, isPrivate, list, dir, life);
  {
    MutexLock lock(mu_);
    if (lane) ++freeLanes_;
    if (auto it = runs_.find(item.ID); it != runs_.end() && it->second == run) runs_.erase(it);
    run->done = true;
  }
  // Requests waiting for their run and passes waiting for a lane share this signal, so waking just
  // one could pick a thread whose condition still fails.
  changed_.notify_all();
}

void EmbeddedSubs::work(const media::Info& item, bool isPrivate, const std::vector<media::Stream>& list,
                        const std::string& dir, std::stop_token life) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", item.Path};
  std::vector<Output> outputs;
  // FFmpeg counts the file's subtitle streams of every kind: a picture track before a
  // text track still moves its ordinal.
  int ordinal = 0;
  for (std::size_t n = 0; n < list.size(); ++n) {
    const media::Stream& s = list[n];
    if (s.External) continue;
    if (s.Text) {
      std::string dest = embeddedName(dir, item, static_cast<int>(n));
      if (!stream::upToDate(dest, item.Path)) {
        Output o{static_cast<int>(n), dest, tempName(dest)};
        // For a list of picture track, external file, text track, the last has n = 2 but ordinal
        // 1: it is mapped as 0:s:1 and cached under 2.
        args.insert(args.end(), {"-map", strf("0:s:%d", ordinal), "-f", "webvtt", o.tmp});
        outputs.push_back(std::move(o));
      }
    }
    ++ordinal;
  }
  if (outputs.empty()) return;

  (void)proc::makeWritable(dir);
  std::pair<std::string, Result<void>> done;
  {
    proc::Deadline limit(needs_.timeLimit, life);
    done = needs_.tool.run(limit.token(), std::move(args));
  }
  const auto& [output, ran] = done;
  for (const Output& o : outputs) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(o.tmp, ec);
    // A failed run discards every output, even one with text in it, since it may be cut short.
    if (!ran || ec || size == 0) {
      fs::remove(o.tmp, ec);
      continue;
    }
    if (size > kMaxSubtitleBytes) {
      log::logf("subtitles inside %s: track %d gave %d bytes of WebVTT, more than the %d a subtitle may have",
                logName(item, isPrivate), o.n, size, kMaxSubtitleBytes);
      fs::remove(o.tmp, ec);
      continue;
    }
    fs::rename(o.tmp, o.dest, ec);
    if (ec) {
      fs::remove(o.tmp, ec);
      continue;
    }
    // Older files go only after the rename has worked, so a failed run leaves them in place.
    dropStaleTracks(dir, item.ID, o.n, o.dest);
  }
  if (!ran) {
    log::logf("subtitles inside %s: %s: %s", logName(item, isPrivate), scrub(item, ran.error().message(), isPrivate),
              scrub(item, output, isPrivate));
  }
}

}  // namespace vimbrel::server
