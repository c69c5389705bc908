// Episodes made of synthetic sound, for the intro detection's tests and benchmark. A
// stretch of tones is a pitch chosen pseudo-randomly from its seed every 0.3 s, so that
// two stretches with the same seed (and start) sound the same; a stretch of brown noise
// is FFmpeg's noise from its seed. Two unrelated tone sequences give fingerprint values
// within 8 bits of each other in about one place in twenty, tones beside noise almost
// never: episodes whose own sound alternates between the two kinds give sharp edges to
// what they share. Mono Opus beside a black 16x16 picture at one frame a second (the
// library's probe wants a video stream), in Matroska: a few hundred kilobytes a minute.
// Silence and hiss (white noise) are sound that stands still, which episodes share
// without sharing anything.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace vimbrel::testing {

struct SoundStretch {
  enum class Kind { tones, noise, silence, hiss };
  Kind kind = Kind::tones;
  int seed = 0;
  double seconds = 0;
  double from = 0;  // tones: where in the seed's sequence the stretch starts (a clip of it)
};

inline SoundStretch tones(int seed, double seconds, double from = 0) {
  return {SoundStretch::Kind::tones, seed, seconds, from};
}
inline SoundStretch noise(int seed, double seconds) { return {SoundStretch::Kind::noise, seed, seconds, 0}; }
inline SoundStretch silence(double seconds) { return {SoundStretch::Kind::silence, 0, seconds, 0}; }
inline SoundStretch hiss(int seed, double seconds) { return {SoundStretch::Kind::hiss, seed, seconds, 0}; }

// The seconds of the stretches together.
inline double lengthOf(const std::vector<SoundStretch>& stretches) {
  double total = 0;
  for (const SoundStretch& s : stretches) total += s.seconds;
  return total;
}

// The FFmpeg command that makes the episode at `path` (".mkv"; the path must not hold a
// single quote).
inline std::string soundEpisodeCommand(const std::string& path, const std::vector<SoundStretch>& stretches) {
  std::string cmd = "ffmpeg -v error -y -nostdin";
  for (const SoundStretch& s : stretches) {
    const std::string seconds = std::to_string(s.seconds);
    if (s.kind == SoundStretch::Kind::noise || s.kind == SoundStretch::Kind::hiss) {
      const char* colour = s.kind == SoundStretch::Kind::noise ? "brown" : "white";
      cmd += std::string(" -f lavfi -i anoisesrc=c=") + colour + ":seed=" + std::to_string(s.seed) +
             ":r=11025:a=0.3:d=" + seconds;
      continue;
    }
    if (s.kind == SoundStretch::Kind::silence) {
      cmd += " -f lavfi -i anullsrc=r=11025:cl=mono:d=" + seconds;
      continue;
    }
    // Seeds lie far apart in the sequence of blocks, so no two seeds share a block.
    const std::string block = "(floor((t+" + std::to_string(s.from) + ")/0.3)+" + std::to_string(s.seed * 10007) + ")";
    cmd += " -f lavfi -i \"aevalsrc='0.5*sin(2*PI*(300+1700*mod(abs(sin(" + block +
           "*12.9898)*43758.5453),1))*t)':s=11025:d=" + seconds + "\"";
  }
  const std::string n = std::to_string(stretches.size());
  cmd += " -f lavfi -i color=c=black:s=16x16:r=1:d=" + std::to_string(lengthOf(stretches));
  cmd += " -filter_complex 'concat=n=" + n + ":v=0:a=1[a]' -map '[a]' -map " + n +
         ":v -ac 1 -c:a libopus -b:a 32k -c:v libx264 -preset ultrafast '" + path + "' </dev/null";
  return cmd;
}

inline bool makeSoundEpisode(const std::string& path, const std::vector<SoundStretch>& stretches) {
  return std::system(soundEpisodeCommand(path, stretches).c_str()) == 0;
}

}  // namespace vimbrel::testing
