// The fixed tables that the play decision, the argument sets and the HLS variants share.
#pragma once

#include <array>
#include <string_view>

namespace vimbrel::stream {

// Video codecs that may be copied into a new container (a remux).
inline constexpr std::array<std::string_view, 4> kMp4Video{"h264", "hevc", "av1", "vp9"};

// Audio codecs copied as they are into a converted stream.
inline constexpr std::array<std::string_view, 6> kMp4Audio{"aac", "mp3", "ac3", "eac3", "opus", "flac"};

// One quality rung: the picture height it is named by and its rate.
struct Rung {
  int height = 0;
  int kbps = 0;
};

// The quality rungs, best first. The bandwidth cap of a plan and the HLS variants use
// the same rungs.
inline constexpr std::array<Rung, 4> kLadder{{{1080, 8300}, {720, 4300}, {480, 1700}, {360, 1000}}};

// True when the list holds the name.
template <std::size_t N>
constexpr bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  for (auto entry : list) {
    if (entry == name) return true;
  }
  return false;
}

}  // namespace vimbrel::stream
