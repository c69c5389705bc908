// The plain rules of the online subtitle search: how well a version's release name fits
// the video's file name, which language codes a request may name, and whether bytes that
// a service gave are a subtitle file at all (a page of HTML or a binary is refused).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::server {

// The release-name score: +4 for a shared token that is the release name's last, +1 for
// any other shared one, +2 more for a quality token ("1080p", "web", ...).
int matchScore(std::string_view release, std::string_view fileName);
// The first of the highest-scoring names (0 when all score 0 or there are none).
std::size_t bestMatch(const std::vector<std::string>& releases, std::string_view fileName);
// The indexes from best to worst, the service's order kept among equal scores.
std::vector<std::size_t> ranked(const std::vector<std::string>& releases, std::string_view fileName);

// Two or three lower-case letters a to z.
bool isLanguageCode(std::string_view lang);

// The subtitle extensions kept: ".srt", ".vtt", ".ass", ".ssa", lower case, with the
// dot; "" when the name ends in none of them (any case).
std::string subtitleExtension(std::string_view name);

// Whether `bytes` read as a subtitle file of the kind its extension names: a timing line
// for SubRip and WebVTT, a dialogue line for SubStation; never one with NUL bytes (after
// a UTF-16 byte-order mark they are dropped first).
bool looksLikeSubtitle(std::string_view bytes, std::string_view extension);

}  // namespace vimbrel::server
