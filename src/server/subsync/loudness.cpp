/*
 * Runs FFmpeg on one audio stream and turns the samples it prints into loudness levels. The output
 * goes to a LevelReader piece by piece while the tool runs, and the levels are taken once Run has
 * returned.
 */
#include "server/subsync/loudness.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "base/text.h"
#include "proc/proc.h"
#include "proc/tail.h"
#include "server/subsync/sync_shift.h"

namespace vimbrel::server::subsync {

std::vector<std::string> loudnessArgs(const std::string& video, int audio) {
  return {"-v",  "error", "-nostdin", "-t",     std::to_string(kLoudnessSeconds),
          "-i",  video,   "-map",     strf("0:a:%d", audio),
          "-ac", "1",     "-ar",      "8000",   "-af",
          "highpass=f=300,lowpass=f=3000",      "-f",
          "s16le", "pipe:1"};
}

void LevelReader::add(std::string_view bytes) {
  const auto block = static_cast<std::size_t>(kLevelBytes);
  if (!partial_.empty()) {
    const std::size_t need = block - partial_.size();
    // substr stops at the end of the piece: with 10 bytes missing and a piece of 4, all 4 are
    // appended and the block waits for the next call.
    partial_.append(bytes.substr(0, need));
    bytes.remove_prefix(std::min(need, bytes.size()));
    if (partial_.size() < block) return;
    levels_.push_back(levelOf(partial_));
    partial_.clear();
  }
  for (; bytes.size() >= block; bytes.remove_prefix(block)) levels_.push_back(levelOf(bytes.substr(0, block)));
  // Fewer bytes than a block are left, perhaps none; they start the next block.
  partial_.assign(bytes);
}

Result<std::vector<double>> loudness(std::stop_token stop, const std::string& video, int audio) {
  proc::Cmd cmd = proc::Command(std::move(stop), "ffmpeg", loudnessArgs(video, audio));
  // The sink runs on the runner's reader thread; Wait returns after its last call.
  auto reader = std::make_shared<LevelReader>();
  auto errors = std::make_shared<proc::Tail>();
  cmd.stdoutSink = [reader](std::string_view bytes) { reader->add(bytes); };
  cmd.stderrSink = [errors](std::string_view bytes) { errors->write(bytes); };
  Result<void> ran = cmd.Run();
  std::vector<double> levels = reader->take();
  // Levels win over a failure, so a run cut off by its time limit still gives what it had read.
  if (!levels.empty() || ran) return levels;
  const std::string said(text::trim(errors->bytes(), text::kWhiteSpace));
  if (said.empty()) return fail(ran.error());
  return fail(errorf("%w: %s", ran.error(), said));
}

}  // namespace vimbrel::server::subsync
