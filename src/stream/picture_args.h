// FFmpeg's arguments for the pictures the server makes of its files and keeps: an item's
// thumbnail, a seek-bar frame of a 10-second stretch, and a reduced copy of a piece of
// artwork. Each list ends with the output's format ("-f image2"); the conversion adds the
// common options in front and the output's name behind (convert.h). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/info.h"

namespace vimbrel::stream {

// The widths of an item's thumbnail: the cards' and the player's large poster.
inline constexpr int kThumbWidth = 640;
inline constexpr int kLargeThumbWidth = 1920;
// The width of a seek-bar frame, and the length of the stretch that one frame stands for.
inline constexpr int kFrameWidth = 320;
inline constexpr int kFrameStretch = 10;

// The thumbnail's still: 15 % into the item, `width` pixels wide (height even, in
// proportion), tone-mapped to standard range when the video has an HDR kind.
std::vector<std::string> thumbArgs(const media::Info& item, int width);

// The stretch that the time `t` (seconds) falls in, counted from 0: the time is held to
// the item's length first (0 to `duration`).
std::int64_t frameStretch(double t, double duration);
// The frame at the start of the stretch (inexact seeking: every point of a stretch shares
// one small picture).
std::vector<std::string> frameArgs(const std::string& path, std::int64_t stretch);

// The artwork `full` reduced to `width` pixels wide.
std::vector<std::string> reducedArtArgs(const std::string& full, std::string_view width);

}  // namespace vimbrel::stream
