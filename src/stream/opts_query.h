// The options of a progressive stream as its address carries them (the query that the
// play plan's stream address holds, server/playback/stream_address.h). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stream/args.h"

namespace vimbrel::stream {

// Reads the query's pairs (the first of each key counts) into Opts:
//  - "start" a decimal number of seconds, "a" the audio position, "h" the height limit: 0
//    when missing or unreadable;
//  - "vc" (copy the video) and "tm" (tone-map): true only for "1", "t", "T", "TRUE",
//    "true" or "True";
//  - "ac" the audio mode, as it is;
//  - "fmt" the container, only "ts" or "mkv" (else fragmented MP4);
//  - "sp" the speed, only a speed served by conversion (1.25, 1.5, 1.75, 2; else normal);
//  - "bs" the picture subtitle to draw in, only 0 to 63 and only when the video is
//    encoded (else -1: none).
// Negative start and audio positions are kept: the caller refuses them.
Opts optsFromQuery(const std::vector<std::pair<std::string, std::string>>& query);

// A query's decimal number as the addresses write one ("12", "-5", "1234.9", "+3"):
// nullopt for anything else, infinities and NaN included.
std::optional<double> decimalOf(std::string_view text);

}  // namespace vimbrel::stream
