/*
 * Checks how arguments and file names are prepared for FFmpeg and FFprobe, and how the end of a
 * long output is kept. confine() limits the protocols a program may open, and inputName() keeps a
 * file name from being read as a protocol or an option. Tail is separate: it takes writes of any
 * size and holds no more than the last kTailMax bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proc/input_name.h"
#include "proc/proc.h"
#include "proc/tail.h"

namespace vimbrel::proc {
namespace {

using Args = std::vector<std::string>;

struct ConfineCase {
  const char* label;
  const char* name;
  Args in;
  Args out;
};

// FFmpeg applies the whitelist to the input that follows it, so it is repeated before each -i: two
// inputs turn 8 arguments into 12. FFprobe gets it once, in front, even with no arguments. Both
// the program name and -i are compared whole.
TEST(Confine, OnlyLocalFilesAndPipes) {
  const ConfineCase cases[] = {
      {"two inputs: four added", "ffmpeg", {"-y", "-i", "a.mkv", "-i", "b.srt", "-map", "0", "out.mp4"},
       {"-y", "-protocol_whitelist", "file,pipe", "-i", "a.mkv", "-protocol_whitelist", "file,pipe", "-i", "b.srt", "-map", "0", "out.mp4"}},
      {"no input", "ffmpeg", {"-hide_banner", "-version"}, {"-hide_banner", "-version"}},
      {"only exactly -i", "ffmpeg", {"-i=a", "-I", "x-i", "-ix", "-i "}, {"-i=a", "-I", "x-i", "-ix", "-i "}},
      {"input first", "ffmpeg", {"-i", "pipe:0"}, {"-protocol_whitelist", "file,pipe", "-i", "pipe:0"}},
      {"ffprobe: in front", "ffprobe", {"-v", "error", "-i", "a.mkv"}, {"-protocol_whitelist", "file,pipe", "-v", "error", "-i", "a.mkv"}},
      {"ffprobe without arguments", "ffprobe", {}, {"-protocol_whitelist", "file,pipe"}},
      {"other programs untouched", "sh", {"-i", "x"}, {"-i", "x"}},
      {"a path is not the name", "/usr/bin/ffmpeg", {"-i", "x"}, {"-i", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(confine(c.name, c.in), c.out) << c.label;
}

// A relative name could read as a protocol or, for FFprobe, as an option; a path from
// the root cannot.
TEST(Confine, InputNamesStayFileNames) {
  // Only a leading "./" is ever added; other characters pass unchanged. The prefix matters for
  // pipe:1 in particular, since the whitelist allows pipes and would not stop it.
  const std::pair<const char*, const char*> cases[] = {
      {"/media/film.mkv", "/media/film.mkv"},
      {"/media/-x;|$(id)\n.mkv", "/media/-x;|$(id)\n.mkv"},
      {"film.mkv", "./film.mkv"},
      {"-show_private_data.mkv", "./-show_private_data.mkv"},
      {"pipe:1", "./pipe:1"},
      {"concat:a.mkv|b.mkv", "./concat:a.mkv|b.mkv"},
      {"-i", "./-i"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(inputName(in), out) << in;
}

// Writes of these sizes, in order; the tail must be the end of their concatenation.
TEST(Tail, KeepsExactlyTheLastBytes) {
  // Sizes sit around the limit: kTailMax - 1 followed by 2 passes it by one byte, so exactly the
  // first byte must go.
  const std::vector<std::vector<std::size_t>> cases = {
      {},
      {10},
      {kTailMax},
      {kTailMax + 1},
      {100000},
      {kTailMax - 1, 2},
      {1, kTailMax, 1},
      std::vector<std::size_t>(1000, 100),  // 100 kB in small pieces
      {50000, 3, 40000, 7},
  };
  for (const auto& sizes : cases) {
    Tail t;
    std::string all;
    for (std::size_t size : sizes) {
      std::string piece;
      // The letters run on across writes with a period of 23, so a tail shifted by a few bytes, or
      // joined in the wrong order, compares unequal.
      for (std::size_t i = 0; i < size; ++i) piece += static_cast<char>('a' + (all.size() + i) % 23);
      t.write(piece);
      all += piece;
    }
    // The size is tested first because the subtraction is unsigned and would wrap on a short
    // output.
    std::string want = all.size() > kTailMax ? all.substr(all.size() - kTailMax) : all;
    EXPECT_EQ(t.bytes(), want) << sizes.size() << " writes, " << all.size() << " bytes";
  }
}

}  // namespace
}  // namespace vimbrel::proc
