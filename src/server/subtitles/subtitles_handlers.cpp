// GET /api/media/{id}/subs/{n}: the track's cached WebVTT, made first when it is missing
// or older than its source, cleaned and moved in time.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/os.h"
#include "log/log.h"
#include "proc/sandbox.h"
#include "server/playback/stream_run.h"
#include "server/private/scrub.h"
#include "server/subtitles/subtitle_files.h"
#include "server/subtitles/subtitles.h"
#include "stream/vtt.h"

namespace vimbrel::server {

namespace {

// The path's track number when it names a text track of the list.
std::optional<int> textTrack(std::string_view value, const std::vector<media::Stream>& list) {
  int n = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if (n < 0 || static_cast<std::size_t>(n) >= list.size() || !list[static_cast<std::size_t>(n)].Text) {
    return std::nullopt;
  }
  return n;
}

// Seconds as a decimal number; 0 when absent, unreadable or not finite.
double secondsOf(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

void Subtitles::handleSubs(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  const std::vector<media::Stream> list = needs_.subtitles.subsOf(item);
  const std::optional<int> n = textTrack(r.pathValue("n"), list);
  if (!n) {
    http::writeNotFound(w);
    return;
  }
  // Players on other sites (a television's page) may read the answer while the house
  // lets any home device in, or when the request names a paired device.
  if (!needs_.config.config().Pairing || needs_.devices.authQueryOK(r)) {
    w.header().set("Access-Control-Allow-Origin", "*");
  }
  auto text = vttOf(r.stopToken(), item, list, *n);
  if (!text) {
    http::writeError(w, 500, text.error().message());
    return;
  }
  double offset = secondsOf(r.query("offset"));
  // A positive stored shift makes every cue later.
  if (r.query("raw").empty()) offset -= needs_.shifts.shiftOf(item, *n);
  w.header().set("Content-Type", "text/vtt; charset=utf-8");
  w.header().set("Cache-Control", "no-cache");
  (void)w.write(stream::cleanVTT(*text, offset));
}

Result<std::string> Subtitles::rawText(std::stop_token stop, const media::Info& item, int n) {
  const std::vector<media::Stream> list = needs_.subtitles.subsOf(item);
  if (!textTrack(std::to_string(n), list)) return fail(Error("no such subtitle track"));
  auto text = vttOf(std::move(stop), item, list, n);
  if (!text) return text;
  return stream::cleanVTT(*text, 0);
}

Result<std::string> Subtitles::vttOf(std::stop_token stop, const media::Info& item,
                                     const std::vector<media::Stream>& list, int n) {
  const media::Stream& track = list[static_cast<std::size_t>(n)];
  const bool isPrivate = needs_.own.isPrivate(item);
  const std::string name = logName(item, isPrivate);
  auto failed = [&](const Error& e) -> Result<std::string> {
    if (!stop.stop_requested()) log::logf("subs %s #%d: %v", name, n, scrub(item, e.message(), isPrivate));
    return fail(Error("subtitle conversion failed"));
  };
  if (needs_.dataDir.empty()) return failed(Error("no data folder to keep subtitles in"));
  const std::string dir = subDir(needs_.dataDir, isPrivate);
  // A folder that cannot be made shows as a failed conversion.
  (void)proc::makeWritable(dir);

  const std::string dest = track.External ? externalName(dir, item, track.Path) : embeddedName(dir, item, n);
  const Result<void> made = track.External ? convertExternal(stop, item, track, dest, isPrivate)
                                           : embedded_.extract(stop, item, list, n, dir);
  if (!made) return failed(made.error());
  auto text = os::readRegularFile(dest, kMaxSubtitleBytes);
  if (!text) {
    if (text.error() == EFBIG) {
      log::logf("subs %s #%d: its WebVTT file is larger than the %d bytes a subtitle may have", name, n,
                kMaxSubtitleBytes);
    }
    return fail(Error("subtitle unavailable"));
  }
  return std::move(*text);
}

}  // namespace vimbrel::server
