// Films with speech at known times, made in a test or a benchmark: espeak-ng says one
// sentence at a time, each placed at a chosen time in a silent track, and ffmpeg puts the
// track under a tiny picture. The times where each sentence is heard come back, to write
// subtitle files that match the speech (or run early or late by a known amount).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vimbrel::testing {

// Where one sentence is heard (from its first loud sample to its last), in seconds.
struct Heard {
  double from = 0;
  double to = 0;
};

// Whether espeak-ng is on PATH.
inline bool haveEspeak() { return std::system("command -v espeak-ng >/dev/null 2>&1") == 0; }

namespace speech_detail {

inline constexpr int kRate = 22050;  // espeak-ng's own sample rate

// The 16-bit mono samples of a WAV file as espeak-ng writes it; empty when it is not one.
inline std::vector<std::int16_t> wavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return {};
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (bytes.compare(at, 4, "data") == 0) {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<std::int16_t> out(n);
      for (std::size_t i = 0; i < n; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[at + 8 + 2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[at + 9 + 2 * i]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
      }
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

inline bool writeWav(const std::string& path, const std::vector<std::int16_t>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (std::int16_t s : samples) u16(static_cast<std::uint16_t>(s));
  return static_cast<bool>(out);
}

}  // namespace speech_detail

// Makes `path` (the container from its extension): `seconds` of a 64x48 picture at 5
// frames a second over FLAC speech (a codec with no encoder delay to move it), sentences
// from 2 s on at irregular gaps of 1 to 4.5 s chosen by `seed`. `scratch` is a folder for
// the pieces. Nothing when a tool fails. The paths must not hold a single quote.
inline std::optional<std::vector<Heard>> makeSpeechFilm(const std::string& path, int seconds, unsigned seed,
                                                        const std::string& scratch) {
  using namespace speech_detail;
  static const char* const kWords[] = {"river", "morning", "window", "garden", "yellow", "station", "letter",
                                       "winter", "doctor", "mountain", "kitchen", "silver", "harbour", "pencil",
                                       "evening", "market", "captain", "orange", "bridge", "forest"};
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<std::int16_t> track(static_cast<std::size_t>(seconds) * kRate, 0);
  std::vector<Heard> heard;
  const std::string piece = scratch + "/sentence.wav";
  for (double at = 2.0; at < seconds - 6;) {
    std::string sentence;
    const int words = 2 + static_cast<int>(next() % 5);
    for (int w = 0; w < words; ++w) sentence += std::string(w ? " " : "") + kWords[next() % std::size(kWords)];
    const std::string cmd = "espeak-ng -w '" + piece + "' '" + sentence + "' </dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const std::vector<std::int16_t> said = wavSamples(piece);
    auto loud = [](std::int16_t s) { return std::abs(static_cast<int>(s)) > 300; };
    const auto first = std::find_if(said.begin(), said.end(), loud);
    const auto last = std::find_if(said.rbegin(), said.rend(), loud);
    if (first == said.end()) return std::nullopt;
    const auto begin = static_cast<std::size_t>(at * kRate);
    const std::size_t fits = std::min(said.size(), track.size() - begin);
    std::copy_n(said.begin(), fits, track.begin() + static_cast<std::ptrdiff_t>(begin));
    const double from = at + static_cast<double>(first - said.begin()) / kRate;
    const double to = at + static_cast<double>(said.rend() - last) / kRate;
    heard.push_back({from, std::min(to, static_cast<double>(seconds))});
    at += static_cast<double>(said.size()) / kRate + 1.0 + static_cast<double>(next() % 3500) / 1000.0;
  }
  const std::string wav = scratch + "/speech.wav";
  if (!writeWav(wav, track)) return std::nullopt;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=black:size=64x48:rate=5 -i '" + wav + "' -t " +
                          std::to_string(seconds) +
                          " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a flac '" + path +
                          "' </dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return heard;
}

// Cue times at irregular places (chosen by `seed`) over `seconds`, matching no film's
// speech: another release's subtitles, or another film's.
inline std::vector<Heard> unmatchedCues(unsigned seed, double seconds) {
  std::uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
  };
  std::vector<Heard> out;
  for (double at = 1 + next(); at < seconds - 3; at += 3 + 3 * next()) out.push_back({at, at + 0.6 + 1.5 * next()});
  return out;
}

// An SRT file whose cues run `early` seconds before the speech (later when negative); a
// cue that would start before 0 is left out.
inline std::string srtOf(const std::vector<Heard>& heard, double early) {
  auto stamp = [](double t) {
    const auto ms = static_cast<long long>(std::llround(t * 1000));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return std::string(buf);
  };
  std::string out;
  int n = 0;
  for (const Heard& h : heard) {
    if (h.from - early < 0) continue;
    ++n;
    out += std::to_string(n) + "\n" + stamp(h.from - early) + " --> " + stamp(h.to - early) + "\nLine " +
           std::to_string(n) + "\n\n";
  }
  return out;
}

}  // namespace vimbrel::testing
