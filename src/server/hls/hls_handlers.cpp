// GET /api/media/{id}/hls/{rest...}: the playlists, and the segments made on demand.
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <variant>

#include "base/format.h"
#include "base/os.h"
#include "http/content.h"
#include "server/front/marks.h"
#include "server/hls/hls.h"
#include "server/hls/playlists.h"
#include "server/playback/ffmpeg_slots.h"

namespace vimbrel::server {

namespace {

constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";

// The audio position of the query: 0 when absent; nullopt when it is not a whole number
// or is negative.
std::optional<int> audioOf(const http::Request& r) {
  if (!r.hasQuery("a")) return 0;
  const std::string text = r.query("a");
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// A session word names a key, never a place: at most 40 characters, no "/", "\" or ".".
bool goodSession(std::string_view sid) {
  return sid.size() <= 40 && sid.find_first_of("/\\.") == std::string_view::npos;
}

}  // namespace

void HlsSessions::handleHLS(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  reap();
  w.header().set("Cache-Control", "no-store");
  const std::optional<int> audio = audioOf(r);
  const std::string sid = r.query("sid");
  if (!audio || !goodSession(sid)) {
    http::writeError(w, 400, "bad parameters");
    return;
  }
  const devices::PairedDevice* guest = guestOf(r);
  const std::vector<stream::Variant> rungs = hls::rungsFor(item, guest != nullptr ? guest->kbps : 0);
  const int segments = stream::segmentCount(item.Duration);
  const hls::Target target = hls::targetOf(r.pathValue("rest"), rungs, segments);

  if (std::holds_alternative<hls::Master>(target)) {
    w.header().set("Content-Type", kPlaylistType);
    const std::string body = hls::masterPlaylist(rungs, r.rawQuery());
    http::serveContent(r, w, http::Content{.bytes = body});
  } else if (std::holds_alternative<hls::Index>(target)) {
    w.header().set("Content-Type", kPlaylistType);
    const std::string body = hls::indexPlaylist(item.Duration, r.rawQuery());
    http::serveContent(r, w, http::Content{.bytes = body});
  } else if (const auto* segment = std::get_if<hls::Segment>(&target)) {
    serveSegment(r, w,
                 Want{.item = item,
                      .key = keyOf(sid, item.ID, *audio, segment->label),
                      .audio = *audio,
                      .label = segment->label,
                      .n = segment->n,
                      .segments = segments});
  } else {
    http::writeNotFound(w);
  }
}

void HlsSessions::serveSegment(http::Request& r, http::ResponseWriter& w, const Want& want) {
  const auto deadline = clock_.steady() + times_.patience;
  const std::string name = strf("%d.ts", want.n);
  // The run this request started, if it started one: a request starts at most one, and
  // then waits for it (or for whichever run replaced it).
  RunPtr mine;
  // Set once the run this request started was seen ended by itself: the next look at
  // the segment is the last.
  bool lastLook = false;
  for (;;) {
    RunPtr run;
    {
      MutexLock lock(mu_);
      if (auto it = runs_.find(want.key); it != runs_.end()) {
        it->second.lastSeen = clock_.steady();
        it->second.lastWant = std::max(it->second.lastWant, want.n);
        run = it->second.run;
      }
    }
    if (run) {
      // The segment's file by its number in the run's own folder; nothing of the
      // request's path is ever a part of the name opened.
      os::Fd file(::open((std::filesystem::path(run->folder) / name).c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st {};
      if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && st.st_size > 0) {
        const int last = made(*run, want.n);
        if (running(*run) && last - want.n > times_.lead) {
          run->cancel.request_stop();  // a pause: its segments stay
        } else if (!running(*run) && last - want.n < times_.near && last < want.segments - 1) {
          resume(r, run, want, last + 1);
        }
        w.header().set("Content-Type", "video/mp2t");
        http::serveContent(r, w,
                           http::Content{.fd = file.get(), .size = static_cast<std::uint64_t>(st.st_size), .name = name});
        return;
      }
    }
    // Segments are made in order from the run's first, so the walk may start just below
    // the wanted one instead of at the first: a poll costs a few file looks, not hundreds.
    const bool needed = !run || !running(*run) || want.n < run->first ||
                        made(*run, std::max(run->first, want.n - times_.near - 1)) + times_.near < want.n;
    if (needed && !mine) {
      Started started = start(r, want, run);
      if (started.error) {
        if (started.busy) {
          busy(w);
        } else {
          http::writeError(w, 500, started.error->message());
        }
        return;
      }
      // Without a run of its own, another request filed one first: this one waits for it.
      mine = std::move(started.run);
    }
    // The run this request started ended by itself (not paused, stopped or replaced)
    // without making the segment: FFmpeg failed on both tries, and waiting out the
    // patience would change nothing. One more look first, in case the segment was
    // written just before the run ended.
    if (mine && !running(*mine) && !mine->cancel.stop_requested()) {
      if (lastLook) {
        http::writeError(w, 500, "this video could not be converted");
        return;
      }
      lastLook = true;
      continue;
    }
    if (clock_.steady() > deadline) {
      http::writeError(w, 500, "this video could not be converted");
      return;
    }
    // Ends without an answer once the client has gone.
    if (!sleepUnlessStopped(times_.poll, r.stopToken())) return;
  }
}

}  // namespace vimbrel::server
