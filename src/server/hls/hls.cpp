#include "server/hls/hls.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/format.h"
#include "log/log.h"
#include "proc/sandbox.h"
#include "proc/tail.h"
#include "server/playback/ffmpeg_slots.h"
#include "server/playback/stream_run.h"
#include "server/private/scrub.h"
#include "stream/args.h"

namespace vimbrel::server {

namespace fs = std::filesystem;

namespace {

// Drops the sandbox's access to a run's folder and deletes it with its segments.
void removeFolder(const std::string& folder) {
  proc::forgetWritable(folder);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

class SystemRunTools final : public HlsRunTools {
 public:
  Result<void> makeFolder(const std::string& folder) override { return proc::makeWritable(folder); }
  proc::Cmd launch(std::stop_token stop, std::vector<std::string> args) override {
    return proc::Command(std::move(stop), "ffmpeg", std::move(args));
  }
};

}  // namespace

HlsRunTools& systemHlsRunTools() {
  static SystemRunTools tools;
  return tools;
}

HlsSessions::HlsSessions(Needs needs)
    : folder_(std::move(needs.folder)),
      clock_(needs.clock),
      slots_(needs.slots),
      encoder_(needs.encoder),
      features_(needs.features),
      own_(needs.own),
      tools_(needs.tools),
      times_(needs.times) {
  tasks_.spawn([this](std::stop_token stop) {
    while (tasks_.pause(times_.reapEvery, stop)) {
      reap();
      rest();
    }
  });
}

HlsSessions::~HlsSessions() {
  stopAll();
  // The reaper, the stops it handed to tasks and the runs' waiting tasks (every process
  // is cancelled by now).
  tasks_.close();
}

std::string HlsSessions::keyOf(std::string_view sid, std::string_view itemId, int audio, int label) {
  return strf("%s|%s|%d|%d", sid, itemId, audio, label);
}

bool HlsSessions::running(const Run& run) { return !run.done.raised(); }

bool HlsSessions::present(const std::string& folder, int n) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(folder) / strf("%d.ts", n), ec);
  return !ec && size > 0;
}

int HlsSessions::made(const Run& run, int from) {
  int n = std::max(from, run.first);
  while (present(run.folder, n)) ++n;
  return n - 1;
}

void HlsSessions::stop(const RunPtr& run) {
  run->cancel.request_stop();
  run->done.wait();
  removeFolder(run->folder);
}

void HlsSessions::stopLater(std::vector<RunPtr> runs) {
  for (RunPtr& run : runs) {
    if (!tasks_.spawn([run](std::stop_token) { stop(run); })) stop(run);
  }
}

void HlsSessions::unfile(const RunPtr& run) {
  MutexLock lock(mu_);
  auto it = runs_.find(run->key);
  if (it != runs_.end() && it->second.run == run) runs_.erase(it);
}

template <class Pred>
std::vector<HlsSessions::RunPtr> HlsSessions::takeOut(Pred pred) {
  std::vector<RunPtr> out;
  MutexLock lock(mu_);
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (pred(it->second)) {
      out.push_back(std::move(it->second.run));
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void HlsSessions::reap() {
  const auto now = clock_.steady();
  stopLater(takeOut([&](const Entry& e) { return now - e.lastSeen > times_.idle; }));
}

void HlsSessions::rest() {
  std::vector<std::pair<RunPtr, int>> all;
  {
    MutexLock lock(mu_);
    for (const auto& [key, e] : runs_) all.emplace_back(e.run, e.lastWant);
  }
  for (const auto& [run, lastWant] : all) {
    if (running(*run) && made(*run, lastWant) - lastWant > times_.lead) run->cancel.request_stop();
  }
}

void HlsSessions::stopViewer(std::string_view viewer) {
  stopLater(takeOut([&](const Entry& e) { return e.run->viewer == viewer; }));
}

void HlsSessions::stopAll() {
  std::vector<RunPtr> gone;
  {
    MutexLock lock(mu_);
    closing_ = true;
    for (auto& [key, e] : runs_) gone.push_back(std::move(e.run));
    runs_.clear();
  }
  for (const RunPtr& run : gone) stop(run);
}

std::optional<HlsSessions::RunView> HlsSessions::look(const std::string& key) const {
  MutexLock lock(mu_);
  auto it = runs_.find(key);
  if (it == runs_.end()) return std::nullopt;
  const Run& run = *it->second.run;
  return RunView{.viewer = run.viewer,
                 .folder = run.folder,
                 .first = run.first,
                 .running = running(run),
                 .lastWant = it->second.lastWant};
}

std::size_t HlsSessions::runCount() const {
  MutexLock lock(mu_);
  return runs_.size();
}

HlsSessions::Started HlsSessions::start(http::Request& r, const Want& want, const RunPtr& seen) {
  if (folder_.empty()) return {.error = Error("hls: the server keeps no data folder")};
  auto run = std::make_shared<Run>();
  run->key = want.key;
  run->viewer = viewerKey(r.remoteHost(), want.item.ID);
  run->first = want.n;
  RunPtr old;
  {
    MutexLock lock(mu_);
    if (closing_) return {.error = Error("hls: the server is going away")};
    // Another request changed the key's run since this one looked: what to do is decided
    // again on what is filed now, so parallel requests that saw the same thing start one
    // run between them, not one each.
    const auto it = runs_.find(want.key);
    if ((it == runs_.end() ? nullptr : it->second.run) != seen) return {};
    run->folder = (fs::path(folder_) / strf("%d-%d", static_cast<int>(::getpid()), ++counter_)).string();
    // Filed before anything starts: a request that comes while this one starts waits for
    // this run instead of starting its own, and a request that displaces it stops it.
    Entry& e = runs_[want.key];
    old = std::exchange(e.run, run);
    e.lastSeen = clock_.steady();
    e.lastWant = want.n;
  }
  // Its slot is free once the stop returns: a run gives its slot back before it ends.
  if (old) stop(old);

  // However the start fails, nothing of it is left: not its entry (when still filed), its
  // folder or its slot. A run cancelled meanwhile was displaced or stopped: the request
  // then looks at the table again rather than failing.
  auto failed = [&](Error error, bool busy) -> Started {
    unfile(run);
    removeFolder(run->folder);
    run->done.raise();
    if (run->cancel.stop_requested()) return {.run = run};
    return {.error = std::move(error), .busy = busy};
  };
  std::optional<stream::Slot> slot = takeFFmpeg(slots_, r);
  if (!slot) return failed(Error("hls: no FFmpeg slot is free"), true);
  if (auto ready = tools_.makeFolder(run->folder); !ready) {
    slot->release();
    return failed(ready.error(), false);
  }
  if (auto launched = launch(run, want, want.n, std::move(*slot), true); !launched) {
    return failed(launched.error(), false);
  }
  return {.run = run};
}

void HlsSessions::resume(http::Request& r, const RunPtr& paused, const Want& want, int next) {
  // A continued run is a live conversion like any other: without a slot of the caller's
  // it stays paused.
  std::optional<stream::Slot> slot = takeFFmpeg(slots_, r);
  if (!slot) return;
  auto run = std::make_shared<Run>();
  run->key = paused->key;
  run->viewer = paused->viewer;
  run->folder = paused->folder;
  run->first = paused->first;
  {
    MutexLock lock(mu_);
    auto it = runs_.find(paused->key);
    if (closing_ || it == runs_.end() || it->second.run != paused || running(*paused)) return;
    it->second.run = run;
    it->second.lastSeen = clock_.steady();
  }
  if (auto launched = launch(run, want, next, std::move(*slot), false); !launched) {
    // The run stays filed, ended, with the segments it has; a later request starts anew.
    if (!run->cancel.stop_requested()) {
      const bool isPrivate = own_.isPrivate(want.item);
      log::logf("hls %s: %s", logName(want.item, isPrivate), scrub(want.item, launched.error().message(), isPrivate));
    }
    run->done.raise();
  }
}

// What the task that waits for a run's process holds.
struct HlsSessions::Waiting {
  RunPtr run;
  media::Info item;
  bool isPrivate = false;
  stream::HlsOpts opts;
  std::string encoder;
  stream::Features features;
  bool mayRetry = false;
  std::optional<proc::Cmd> cmd;
  std::shared_ptr<proc::Tail> errors;
  stream::Slot slot;
};

Result<void> HlsSessions::startProcess(Waiting& job) {
  job.cmd.emplace(tools_.launch(job.run->cancel.get_token(), stream::hlsArgs(job.item, job.opts, job.encoder, job.features)));
  job.errors = std::make_shared<proc::Tail>();
  job.cmd->stderrSink = [errors = job.errors](std::string_view bytes) { errors->write(bytes); };
  return job.cmd->Start();
}

Result<void> HlsSessions::launch(const RunPtr& run, const Want& want, int from, stream::Slot slot, bool mayRetry) {
  auto job = std::make_shared<Waiting>();
  job->run = run;
  job->item = want.item;
  job->isPrivate = own_.isPrivate(want.item);
  job->opts = stream::HlsOpts{.audio = want.audio, .height = want.label, .first = from, .folder = run->folder};
  job->encoder = encoder_.name();
  job->features = features_.get();
  job->mayRetry = mayRetry;
  job->slot = std::move(slot);
  if (auto started = startProcess(*job); !started) return started;
  if (!tasks_.spawn([this, job](std::stop_token) { waitFor(*job); })) {
    // The table is going away: this run ends at once.
    run->cancel.request_stop();
    waitFor(*job);
  }
  return {};
}

void HlsSessions::waitFor(Waiting& job) {
  Run& run = *job.run;
  Result<void> ended = job.cmd->Wait();
  const std::string name = logName(job.item, job.isPrivate);
  if (!ended && !run.cancel.stop_requested() && job.mayRetry && made(run, run.first) < run.first) {
    log::logf("hls %s: %s: %s; retrying without GPU decoding", name, scrub(job.item, ended.error().message(), job.isPrivate),
              scrub(job.item, job.errors->bytes(), job.isPrivate));
    job.opts.software = true;
    ended = startProcess(job);
    if (ended) ended = job.cmd->Wait();
  }
  if (!ended && !run.cancel.stop_requested()) {
    log::logf("hls %s: %s: %s", name, scrub(job.item, ended.error().message(), job.isPrivate),
              scrub(job.item, job.errors->bytes(), job.isPrivate));
  }
  // The process has ended: its slot goes back before the run is marked ended, so that
  // whoever waits for the end may take it.
  job.cmd.reset();
  job.slot.release();
  run.done.raise();
}

}  // namespace vimbrel::server
