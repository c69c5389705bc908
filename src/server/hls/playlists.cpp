/*
 * Turns an item's variants and duration into playlist text, and reads the addresses in that text
 * back into targets. The playlists write relative addresses, "<height>/index.m3u8" and "<n>.ts",
 * and targetOf accepts just those forms, so a change to one side needs the same change to the
 * other. The caller's raw query is copied onto each address, so its parameters come back with each
 * later request. Nothing here keeps state or touches the disk.
 */
#include "server/hls/playlists.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/format.h"

namespace vimbrel::server::hls {

namespace {

// A whole number written in decimal digits only (no sign, no blanks), within int.
std::optional<int> digitsValue(std::string_view text) {
  // Checked before from_chars, which would take a leading minus sign; empty text is tested apart
  // because all_of is true for it.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: "99999999999" passes the check above and fails here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<stream::Variant> rungsFor(const media::Info& item, int kbps) {
  std::vector<stream::Variant> rungs = stream::variants(item);
  if (kbps <= 0 || rungs.empty()) return rungs;
  const auto fits = std::find_if(rungs.begin(), rungs.end(), [kbps](const stream::Variant& v) {
    // At 4000 kbit/s a 3000 rung just fits (12000 >= 12000). The long long factors keep the
    // products from overflowing int.
    return 3LL * kbps >= 4LL * v.kbps;
  });
  if (fits == rungs.end()) return {rungs.back()};
  // Keeps everything after the first fit unchecked, so it relies on the variants coming in falling
  // order of rate.
  return {fits, rungs.end()};
}

std::string masterPlaylist(const std::vector<stream::Variant>& rungs, std::string_view rawQuery) {
  std::string out = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";
  for (const stream::Variant& v : rungs) {
    out += strf("#EXT-X-STREAM-INF:BANDWIDTH=%d,RESOLUTION=%dx%d,CODECS=\"avc1.640028,mp4a.40.2\"\n%d/index.m3u8?%s\n",
                v.kbps * 1000, v.w, v.h, v.height, rawQuery);
  }
  return out;
}

std::string indexPlaylist(double duration, std::string_view rawQuery) {
  const int count = stream::segmentCount(duration);
  std::string out = strf(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:0\n",
      stream::kSegmentSeconds);
  for (int n = 0; n < count; ++n) {
    double length = stream::kSegmentSeconds;
    // The last segment gets what is left of the duration, and at least 0.1 so that its length is
    // never written as zero.
    if (n == count - 1) length = std::max(duration - static_cast<double>(n) * stream::kSegmentSeconds, 0.1);
    out += strf("#EXTINF:%.3f,\n%d.ts?%s\n", length, n, rawQuery);
  }
  out += "#EXT-X-ENDLIST\n";
  return out;
}

Target targetOf(std::string_view rest, const std::vector<stream::Variant>& rungs, int segments) {
  if (rest == "master.m3u8") return Master{};
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return NotFound{};
  const std::string_view name = rest.substr(slash + 1);
  const std::optional<int> label = digitsValue(rest.substr(0, slash));
  // Compares with height, the same field masterPlaylist writes into the address, not h.
  if (!label || std::none_of(rungs.begin(), rungs.end(), [&](const stream::Variant& v) { return v.height == *label; })) {
    return NotFound{};
  }
  if (name == "index.m3u8") return Index{*label};
  if (!name.ends_with(".ts")) return NotFound{};
  // "12.ts" gives 12; a bare ".ts" leaves empty text, and "a/3.ts" a slash, and digitsValue
  // refuses both.
  const std::optional<int> n = digitsValue(name.substr(0, name.size() - 3));
  if (!n || *n >= segments) return NotFound{};
  return Segment{*label, *n};
}

}  // namespace vimbrel::server::hls
