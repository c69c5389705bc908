#include "stream/encoder.h"

#include <memory>
#include <system_error>

#include "proc/deadline.h"
#include "stream/args.h"

namespace vimbrel::stream {

namespace {

// A half-second H.264 clip in MPEG-TS on standard output: what the decoder test decodes.
const std::vector<std::string> kClipArgs{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "color=black:s=640x360:d=0.5", "-c:v", "libx264", "-f", "mpegts",
                                         "pipe:1"};

std::vector<std::string> decodeTestArgs(std::string_view decoder) {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-hwaccel", std::string(decoder),
          "-f", "mpegts", "-i", "pipe:0", "-f", "null", "-"};
}

// A time limit, or none when its thread cannot start (the tests then count as failed).
std::unique_ptr<proc::Deadline> limitOf(std::chrono::milliseconds limit) {
  try {
    return std::make_unique<proc::Deadline>(limit);
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace

std::vector<std::string> encodeTestArgs(std::string_view encoder) {
  return {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=640x360:d=0.2",
          "-c:v", std::string(encoder), "-f", "null", "-"};
}

Encoder::Encoder(TestRuns& runs, EncoderTimes times) : runs_(runs), times_(times) {}

const std::string& Encoder::name() {
  std::call_once(once_, [this] { name_ = choose(); });
  return name_;
}

std::string Encoder::choose() {
  for (std::string_view encoder : kHardwareEncoders) {
    auto limit = limitOf(times_.encodeTest);
    if (!limit) continue;
    const std::string what = "the " + std::string(encoder) + " encoder";
    if (!works(limit->token(), encodeTestArgs(encoder), "", what, encoder)) continue;
    testDecoder(encoder);
    return std::string(encoder);
  }
  return std::string(kSoftwareEncoder);
}

bool Encoder::works(std::stop_token stop, const std::vector<std::string>& args, const std::string& input,
                    std::string_view what, std::string_view word) {
  if (runs_.run(stop, args, true, input)) return true;
  if (stop.stop_requested() || !runs_.run(stop, args, false, input)) return false;
  runs_.letOut(std::string(what) + " does not work inside it", {std::string(word)});
  return true;
}

void Encoder::testDecoder(std::string_view encoder) {
  const std::string_view decoder = decoderFor(encoder);
  if (decoder.empty()) return;
  auto limit = limitOf(times_.decoderTest);
  if (!limit) return;
  auto clip = runs_.run(limit->token(), kClipArgs, true, "");
  if (!clip || clip->empty()) return;
  // A decoder that fails both ways is not recorded: the argument sets still ask for it,
  // and the streams' retries without hardware decoding cover it.
  works(limit->token(), decodeTestArgs(decoder), *clip, "the " + std::string(decoder) + " decoder", decoder);
}

}  // namespace vimbrel::stream
