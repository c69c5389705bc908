// The small FFmpeg runs that learn what this computer's FFmpeg can do: the encoder
// choice's test encodes and decodes (encoder.h) and the feature probes (features.h).
// The real form goes through the tool runner and its sandbox; tests give fakes.
// Thread-safe: every call stands alone.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimbrel::stream {

class TestRuns {
 public:
  virtual ~TestRuns() = default;

  // Runs FFmpeg with the arguments, inside the sandbox or outside it, with `input` as
  // its standard input ("" = none); it is ended when `stop` is triggered. Its standard
  // output when it exits with status 0; otherwise the error, with FFmpeg's last words.
  virtual Result<std::string> run(std::stop_token stop, const std::vector<std::string>& args, bool boxed,
                                  const std::string& input) = 0;
  // From now on, runs naming any of the words run outside the sandbox.
  virtual void letOut(std::string_view reason, const std::vector<std::string>& words) = 0;
  // What names the FFmpeg that runs would start: its path and what tells one build of
  // it at that path from another (size and modification time); "" when there is none.
  virtual std::string tool() = 0;
};

// The tool runner's FFmpeg (proc::Command inside the sandbox, proc::CommandOpen outside,
// proc::noSandboxFor to let runs out).
class ProcTestRuns final : public TestRuns {
 public:
  Result<std::string> run(std::stop_token stop, const std::vector<std::string>& args, bool boxed,
                          const std::string& input) override;
  void letOut(std::string_view reason, const std::vector<std::string>& words) override;
  std::string tool() override;
};

}  // namespace vimbrel::stream
