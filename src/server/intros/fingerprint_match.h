// The comparisons of audio fingerprints that find what episodes share: FFmpeg's
// Chromaprint output is one 32-bit value per short step of sound (about 0.124 s at
// 11,025 Hz), and the same sound gives values that differ in few bits. Pure functions
// over the value lists; the spans say how many seconds of sound each list covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "server/library/library_answer.h"

namespace vimbrel::server {

using Fingerprint = std::vector<std::uint32_t>;

// Two values are the same sound when they differ in at most this many bits.
inline constexpr int kSameSoundBits = 8;
// The offsets between two fingerprints walked for a shared run (the most voted first).
inline constexpr std::size_t kRunOffsets = 8;
// A gap of this many seconds of unmatched values may lie inside one shared run.
inline constexpr double kRunGapSeconds = 3.5;
// A shared run longer than this is no intro or credits (the same film twice, say).
inline constexpr double kLongestRunSeconds = 200;

// Sound that stands still (silence, a steady tone, hiss) gives values that stay within
// kSameSoundBits of each other, and would match any other stretch of the same kind: a
// place is of no use to a comparison when at least kSteadyShare of the kSteadyReach
// places either side of it are the same sound as it.
inline constexpr int kSteadyReach = 8;
inline constexpr double kSteadyShare = 0.75;

// The recap's search: the first seconds of an episode looked at, the offsets walked, the
// votes an offset needs, the shortest clip, the gap inside one clip, and the marked
// seconds, the latest start and the share of the marked stretch a recap needs.
inline constexpr double kRecapLookSeconds = 240;
inline constexpr std::size_t kRecapOffsets = 16;
inline constexpr int kRecapMinVotes = 6;
inline constexpr double kShortestClipSeconds = 2.5;
inline constexpr double kClipGapSeconds = 1;
inline constexpr double kRecapMinSeconds = 12;
inline constexpr double kRecapLatestStart = 30;
inline constexpr double kRecapDensity = 0.45;

// A fingerprint holds this many values fewer than its sound has steps: the first value
// needs a whole analysis window (three steps) and the widths of the filters behind it (18
// more). The step of a list is its span over its values and these, so that a place near
// the end of a long list maps to its time.
inline constexpr int kValuesShort = 21;

// The seconds of sound between one value and the next, of a list of `values` that covers
// `span` seconds.
double stepOf(double span, std::size_t values);

// The stretch of sound that the places first to last of a list of `values` stand for: a
// value describes the window of sound that starts at its place, so a place is given the
// time of its window's middle; a run from the first place starts at 0, and one to the
// last place ends where the sound ends.
Range timesOf(int first, int last, std::size_t values, double span);

// For each place of the list, whether it may be compared: false where the sound stands
// still (kSteadyReach, kSteadyShare).
std::vector<bool> usablePlaces(const Fingerprint& f);

// The bytes of a raw fingerprint as consecutive little-endian 32-bit values; a trailing
// part of fewer than 4 bytes is ignored.
Fingerprint valuesOf(std::string_view bytes);

// The longest run that a and b share, as a range in each (seconds from the start of
// each list's sound, timesOf); nothing when the longest is shorter than `shortest` seconds or
// longer than kLongestRunSeconds. `spanA` and `spanB` are the seconds each list covers
// (nothing when either is not above 0). Places where the sound stands still neither vote
// nor match.
struct SharedRun {
  Range inA;
  Range inB;
};
std::optional<SharedRun> common(const Fingerprint& a, const Fingerprint& b, double spanA, double spanB,
                                double shortest);

// The recap at the start of an episode: clips of the previous episode (its whole
// fingerprint `whole`) within the first kRecapLookSeconds of the episode's head `head`,
// which covers `span` seconds. Nothing when the clips found are too few, start too late
// or lie too far apart, or when `span` is not above 0. Places where the sound stands
// still neither vote nor match.
std::optional<Range> clips(const Fingerprint& head, double span, const Fingerprint& whole);

// A recap beside the episode's intro: kept when it starts before the intro (its end cut
// back to the intro's start), dropped when it starts at or after it.
std::optional<Range> recapBefore(const Range& recap, const std::optional<Range>& intro);

}  // namespace vimbrel::server
