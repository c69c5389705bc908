// WebVTT cleaning: every subtitle answer is FFmpeg's WebVTT reduced to plain cues (no
// identifiers, settings, notes or styles), stripped of markup, moved in time, and with
// its Hebrew lines repaired for display. Hebrew subtitle files are often written in
// visual order (the closing punctuation at the start of the line, a dialogue dash at its
// end) and carry stray direction marks; the cleaning puts such lines in logical order and
// wraps each Hebrew line in right-to-left marks, so that players without a bidirectional
// layout of their own show them right.
//
// Pure functions over text: no state, no locks, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vimbrel::stream {

// One cue: its times in seconds and its text lines in order.
struct Cue {
  double from = 0;
  double to = 0;
  std::vector<std::string> lines;
};

// The cleaned WebVTT of `text`, every cue moved `offset` seconds earlier: the header line
// "WEBVTT", then for each cue that still ends after 0 an empty line, its timing line (the
// start no earlier than 0) and its lines. UTF-16 text (with a byte-order mark, or without
// one but starting with the header) is read as such; the answer is always UTF-8 framing.
std::string cleanVTT(std::string_view text, double offset);

// A WebVTT timing line's start and end ("00:00:01.000 --> 00:00:02.500 align:start");
// nothing when the line is not one.
std::optional<std::pair<double, double>> parseTiming(std::string_view line);

// "h:m:s.fff" or "m:s.fff" in seconds (whatever follows the seconds is ignored); nothing
// when neither form reads or the value is not finite.
std::optional<double> parseStamp(std::string_view text);

// "hh:mm:ss.mmm" (more hour digits when needed), rounded to the millisecond; negative
// times are written as 0 and times past kMaxStamp as kMaxStamp.
std::string stamp(double seconds);
inline constexpr double kMaxStamp = 1e10;  // seconds: about 317 years, far past any film

// Puts Hebrew lines written in visual order into logical order (see vtt.cpp), after
// removing their direction marks and the white space around them.
void fixHebrewPunctuation(std::vector<Cue>& cues);
// Wraps every Hebrew line in U+200F RIGHT-TO-LEFT MARK.
void markRightToLeft(std::vector<Cue>& cues);

}  // namespace vimbrel::stream
