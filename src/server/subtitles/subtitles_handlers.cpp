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
  const media::Stream& track = list[static_cast<std::size_t>(*n)];
  // Players on other sites (a television's page) may read the answer while the house
  // lets any home device in, or when the request names a paired device.
  if (!needs_.config.config().Pairing || needs_.devices.authQueryOK(r)) {
    w.header().set("Access-Control-Allow-Origin", "*");
  }

  const bool isPrivate = needs_.own.isPrivate(item);
  const std::string name = logName(item, isPrivate);
  auto failed = [&](const Error& e) {
    if (!r.stopToken().stop_requested()) log::logf("subs %s #%d: %v", name, *n, scrubbed(e.message(), item, isPrivate));
    http::writeError(w, 500, "subtitle conversion failed");
  };
  if (needs_.dataDir.empty()) {
    failed(Error("no data folder to keep subtitles in"));
    return;
  }
  const std::string dir = subDir(needs_.dataDir, isPrivate);
  // A folder that cannot be made shows as a failed conversion.
  (void)proc::makeWritable(dir);

  const std::string dest = track.External ? externalName(dir, item, track.Path) : embeddedName(dir, item, *n);
  const Result<void> made = track.External ? convertExternal(r, item, track, dest, isPrivate)
                                           : embedded_.extract(r.stopToken(), item, list, *n, dir);
  if (!made) {
    failed(made.error());
    return;
  }
  auto text = os::readRegularFile(dest, kMaxSubtitleBytes);
  if (!text) {
    if (text.error() == EFBIG) {
      log::logf("subs %s #%d: its WebVTT file is larger than the %d bytes a subtitle may have", name, *n,
                kMaxSubtitleBytes);
    }
    http::writeError(w, 500, "subtitle unavailable");
    return;
  }
  double offset = secondsOf(r.query("offset"));
  // A positive stored shift makes every cue later.
  if (r.query("raw").empty()) offset -= needs_.shifts.shiftOf(item, *n);
  w.header().set("Content-Type", "text/vtt; charset=utf-8");
  w.header().set("Cache-Control", "no-cache");
  (void)w.write(stream::cleanVTT(*text, offset));
}

}  // namespace vimbrel::server
