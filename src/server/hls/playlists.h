// The HLS playlists and addresses, as pure rules: which rungs a caller is offered, the
// master and per-rung playlists' bodies, and what the rest of an HLS address names.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "media/info.h"
#include "stream/args.h"

namespace vimbrel::server::hls {

// The rungs offered: the item's variants; for a caller held to `kbps` kbit/s (0 = no
// limit), from the first rung whose rate is at most three quarters of it, or only the
// last rung when none is.
std::vector<stream::Variant> rungsFor(const media::Info& item, int kbps);

// The master playlist: one entry per rung, each naming "<label>/index.m3u8?<query>".
std::string masterPlaylist(const std::vector<stream::Variant>& rungs, std::string_view rawQuery);
// A rung's playlist of every segment of an item of this duration, each named
// "<n>.ts?<query>".
std::string indexPlaylist(double duration, std::string_view rawQuery);

// What the part of an HLS address after "hls/" names.
struct Master {};
struct Index {
  int label = 0;
};
struct Segment {
  int label = 0;
  int n = 0;
};
struct NotFound {};
using Target = std::variant<Master, Index, Segment, NotFound>;

// "master.m3u8"; "<label>/index.m3u8" for a label among the rungs; "<label>/<n>.ts" for
// such a label and a segment number (digits only) below `segments`; anything else is
// NotFound.
Target targetOf(std::string_view rest, const std::vector<stream::Variant>& rungs, int segments);

}  // namespace vimbrel::server::hls
