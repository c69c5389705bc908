#include "server/playback/stream_run.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>

#include "base/os.h"
#include "log/log.h"
#include "proc/proc.h"
#include "proc/tail.h"
#include "server/private/scrub.h"

namespace vimbrel::server {

namespace {

std::string_view contentTypeOf(std::string_view container) {
  if (container == "ts") return "video/mp2t";
  if (container == "mkv") return "video/x-matroska";
  return "video/mp4";
}

// One read of FFmpeg's output: what came, 0 at its end (a read error ends it too).
std::size_t readSome(int fd, std::string& buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// Writes the first piece of output, then copies the rest as it comes. Each write waits
// for the client to take it, so FFmpeg is held up (by its full pipe) rather than its
// output piled up here. False when the client could not be written to.
bool copyOut(http::ResponseWriter& w, int fd, std::string& buf, std::size_t first) {
  for (std::size_t n = first; n > 0; n = readSome(fd, buf)) {
    if (!w.write(std::string_view(buf.data(), n)) || !w.flush()) return false;
  }
  return true;
}

// How one run ended for the stream: it answered (with the stream or an error), or it
// gave nothing and another run may be tried.
enum class Ran { answered, nothing };

Ran runOnce(http::Request& r, http::ResponseWriter& w, const StreamJob& job, int attempt) {
  stream::Opts opts = job.opts;
  opts.softwareDecode = attempt > 1;
  // The run's own stop: the client's going away, or a write to it failing.
  std::stop_source stop;
  const std::stop_callback clientLeft(r.stopToken(), [&stop] { stop.request_stop(); });
  proc::Cmd cmd =
      proc::Command(stop.get_token(), "ffmpeg", stream::args(job.item, opts, job.encoder, job.features));
  auto errors = std::make_shared<proc::Tail>();
  cmd.stderrSink = [errors](std::string_view bytes) { errors->write(bytes); };
  auto pipe = cmd.stdoutPipe();
  if (!pipe) {
    http::writeError(w, 500, pipe.error().message());
    return Ran::answered;
  }
  os::Fd out(*pipe);
  if (auto started = cmd.Start(); !started) {
    http::writeError(w, 500, started.error().message());
    return Ran::answered;
  }

  std::string buf(kStreamChunk, '\0');
  if (const std::size_t first = readSome(out.get(), buf); first > 0) {
    w.header().set("Content-Type", contentTypeOf(opts.container));
    w.header().set("Cache-Control", "no-store");
    const bool delivered = copyOut(w, out.get(), buf, first);
    if (!delivered) stop.request_stop();
    out.reset();
    auto ended = cmd.Wait();
    if (!ended && delivered && !r.cancelled()) {
      log::logf("stream %s: %s: %s", logName(job.item, job.isPrivate), scrub(job.item, ended.error().message(), job.isPrivate),
                scrub(job.item, errors->bytes(), job.isPrivate));
    }
    return Ran::answered;
  }

  out.reset();
  auto ended = cmd.Wait();
  if (r.cancelled()) return Ran::answered;
  log::logf("stream %s (attempt %d): %s: %s", logName(job.item, job.isPrivate), attempt,
            ended ? std::string("no output") : scrub(job.item, ended.error().message(), job.isPrivate),
            scrub(job.item, errors->bytes(), job.isPrivate));
  return Ran::nothing;
}

}  // namespace

std::string logName(const media::Info& item, bool isPrivate) { return isPrivate ? item.ID : item.Title; }

void runStream(http::Request& r, http::ResponseWriter& w, const StreamJob& job) {
  constexpr int kAttempts = 2;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (runOnce(r, w, job, attempt) == Ran::answered) return;
    // A copied video is not decoded: decoding it another way changes nothing.
    if (job.opts.videoCopy) break;
  }
  http::writeError(w, 500, "this video could not be converted");
}

}  // namespace vimbrel::server
