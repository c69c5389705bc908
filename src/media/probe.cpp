#include "media/probe.h"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "json/json.h"
#include "proc/deadline.h"
#include "proc/input_name.h"
#include "proc/proc.h"

namespace vimbrel::media {

namespace bj = boost::json;

namespace {

// The cause kept inside the error, as "ffprobe <path>: <cause>". The error output's
// tail the runner attached to the cause stays on the outer error too, where the scan's
// log finds it.
Error probeError(std::string_view path, const Error& cause) {
  Error e("ffprobe " + std::string(path) + ": " + cause.message(), cause);
  if (!cause.detail().empty()) e = e.withDetail(cause.detail());
  return e;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return strf("%d s", static_cast<std::int64_t>(d.count() / 1000));
  return strf("%d ms", static_cast<std::int64_t>(d.count()));
}

// Keys of an unexpected JSON type count as absent: FFprobe builds differ, and a
// misbehaving one must not take the scan down.
const bj::object* objectAt(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : it->value().if_object();
}

const bj::array* arrayAt(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : it->value().if_array();
}

const bj::object* objectAt(const bj::object* o, std::string_view key) { return o ? objectAt(*o, key) : nullptr; }

std::string textAt(const bj::object* o, std::string_view key) {
  if (o == nullptr) return {};
  auto it = o->find(key);
  if (it == o->end()) return {};
  const bj::string* s = it->value().if_string();
  return s ? json::detail::toValidUtf8(std::string_view(s->data(), s->size())) : std::string();
}

// An integer that fits an int; anything else is absent.
std::optional<int> intAt(const bj::object* o, std::string_view key) {
  if (o == nullptr) return std::nullopt;
  auto it = o->find(key);
  if (it == o->end()) return std::nullopt;
  const bj::value& v = it->value();
  if (const std::int64_t* i = v.if_int64()) {
    if (*i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*i);
  }
  if (const std::uint64_t* u = v.if_uint64()) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(*u);
  }
  return std::nullopt;
}

// A size or a count: a negative one is as absent as a missing one.
int countAt(const bj::object* o, std::string_view key) {
  int v = intAt(o, key).value_or(0);
  return v < 0 ? 0 : v;
}

// FFprobe writes times as decimal texts ("1.000000", or "N/A"); what does not read as
// a finite number, whole, is 0 seconds.
double decimalAt(const bj::object* o, std::string_view key) {
  std::string t = textAt(o, key);
  std::string_view s = t;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// ".webm" in any letter case, as the last extension of the file name.
bool webmName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  return text::equalsIgnoreCase(name.substr(dot), ".webm");
}

std::string containerOf(std::string_view formatName, std::string_view path) {
  // The QuickTime family's name lists mp4 too ("mov,mp4,m4a,3gp,3g2,mj2").
  if (contains(formatName, "mp4")) return "mp4";
  if (contains(formatName, "matroska")) return webmName(path) ? "webm" : "mkv";
  return std::string(formatName.substr(0, formatName.find(',')));
}

void readVideo(const bj::object& s, Stream& v) {
  v.Width = countAt(&s, "width");
  v.Height = countAt(&s, "height");
  std::string pix = textAt(&s, "pix_fmt");
  v.BitDepth = contains(pix, "p10") ? 10 : contains(pix, "p12") ? 12 : 8;
  std::string transfer = textAt(&s, "color_transfer");
  if (transfer == "smpte2084") {
    v.HDR = "hdr10";
  } else if (transfer == "arib-std-b67") {
    v.HDR = "hlg";
  }
  if (const bj::array* side = arrayAt(s, "side_data_list")) {
    for (const bj::value& entry : *side) {
      const bj::object* e = entry.if_object();
      if (e == nullptr || !contains(textAt(e, "side_data_type"), "DOVI")) continue;
      // Compatibility id 0: no base layer another player could show instead.
      v.HDR = "dv";
      std::optional<int> compat = intAt(e, "dv_bl_signal_compatibility_id");
      v.DVOnly = compat && *compat == 0;
    }
  }
  v.Index = 0;
}

}  // namespace

Result<Info> Probe(const std::string& path) { return Probe(path, kProbeTimeLimit); }

Result<Info> Probe(const std::string& path, std::chrono::milliseconds timeLimit) {
  // A time limit of the probe's own: the scan's cancellation stays apart from it.
  std::optional<proc::Deadline> limit;
  try {
    limit.emplace(timeLimit);
  } catch (const std::system_error& e) {
    return std::unexpected(probeError(path, Error(strf("cannot start its time limit: %s", e.what()))));
  }
  const std::string input = proc::inputName(path);
  proc::Cmd cmd = proc::Command(limit->token(), "ffprobe",
                                {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "-show_chapters", input});
  auto [out, ran] = cmd.Output();
  if (!ran) {
    Error cause = ran.error();
    if (limit->reached()) {
      // "signal: killed" alone would not say why.
      cause = Error("ran longer than " + durationText(timeLimit) + ": " + ran.error().message(), ran.error());
      if (!ran.error().detail().empty()) cause = cause.withDetail(ran.error().detail());
    }
    return std::unexpected(probeError(path, cause));
  }
  return readReport(out, path);
}

Result<Info> readReport(std::string_view report, std::string_view path) {
  auto parsed = json::parse(report);
  if (!parsed) return std::unexpected(probeError(path, parsed.error()));
  const bj::object* root = parsed->if_object();
  if (root == nullptr) return std::unexpected(probeError(path, Error("json: the report is not an object")));

  Info info;  // Audio and Subs start empty, so they are written as [] rather than null
  const bj::object* format = objectAt(*root, "format");
  info.Duration = decimalAt(format, "duration");
  info.Container = containerOf(textAt(format, "format_name"), path);

  if (const bj::array* streams = arrayAt(*root, "streams")) {
    for (const bj::value& item : *streams) {
      const bj::object* s = item.if_object();
      if (s == nullptr) continue;
      const bj::object* tags = objectAt(*s, "tags");
      const bj::object* disposition = objectAt(*s, "disposition");
      Stream st;
      st.Codec = textAt(s, "codec_name");
      st.Profile = textAt(s, "profile");
      st.Lang = textAt(tags, "language");
      st.Title = textAt(tags, "title");
      st.Default = intAt(disposition, "default") == 1;
      st.Forced = intAt(disposition, "forced") == 1;
      std::string kind = textAt(s, "codec_type");
      if (kind == "audio") {
        st.Index = static_cast<int>(info.Audio.size());
        st.Channels = countAt(s, "channels");
        info.Audio.push_back(std::move(st));
      } else if (kind == "video") {
        // A cover picture is no video, and a second video stream is not played.
        if (intAt(disposition, "attached_pic") == 1 || info.Video) continue;
        readVideo(*s, st);
        info.Video = std::move(st);
      } else if (kind == "subtitle") {
        st.Index = static_cast<int>(info.Subs.size());
        st.Text = isTextSubtitle(st.Codec);
        info.Subs.push_back(std::move(st));
      }
    }
  }
  if (!info.Video) return fail(std::string(path) + ": no video stream");

  if (const bj::array* chapters = arrayAt(*root, "chapters")) {
    for (const bj::value& item : *chapters) {
      const bj::object* c = item.if_object();
      if (c == nullptr) continue;
      info.Chapters.push_back(
          Chapter{decimalAt(c, "start_time"), decimalAt(c, "end_time"), textAt(objectAt(c, "tags"), "title")});
    }
  }
  return info;
}

}  // namespace vimbrel::media
