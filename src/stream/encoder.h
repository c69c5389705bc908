// The H.264 encoder every conversion uses, chosen once per process by test encodes on the
// computer's graphics hardware (NVIDIA, Intel, AMD, in that order), with libx264 when none
// works; the hardware decoder that goes with the chosen one is tested too. A test that
// fails in the sandbox and works outside it lets that encoder's (or decoder's) runs out
// of the sandbox for the rest of the process. A change of hardware or drivers counts at
// the next start.
// Thread-safe: the first call of name() makes the choice; callers meanwhile wait for it
// (at most one encode test's time per encoder tried, and the decoder test's).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "stream/test_runs.h"

namespace vimbrel::stream {

// How long the tests may take: one encoder's test (in the sandbox and outside it), and
// all the runs of the decoder test together.
struct EncoderTimes {
  std::chrono::milliseconds encodeTest{15000};
  std::chrono::milliseconds decoderTest{20000};
};

// The hardware encoders tried, in order.
inline constexpr std::string_view kHardwareEncoders[] = {"h264_nvenc", "h264_qsv", "h264_amf"};
// The encoder when no hardware one works.
inline constexpr std::string_view kSoftwareEncoder = "libx264";

class Encoder {
 public:
  explicit Encoder(TestRuns& runs, EncoderTimes times = {});
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // The chosen encoder's name; the first call chooses, every later one gives the same.
  const std::string& name();

 private:
  std::string choose();
  // Whether the arguments run, in the sandbox or else outside it; a run that works only
  // outside lets runs naming `word` out, for `what` ("the h264_qsv encoder").
  bool works(std::stop_token stop, const std::vector<std::string>& args, const std::string& input,
             std::string_view what, std::string_view word);
  void testDecoder(std::string_view encoder);

  TestRuns& runs_;
  const EncoderTimes times_;
  std::once_flag once_;
  std::string name_;  // written once, inside once_
};

// The test encode of one encoder: a fifth of a second of black picture, thrown away.
std::vector<std::string> encodeTestArgs(std::string_view encoder);

}  // namespace vimbrel::stream
