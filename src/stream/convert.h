// Cached conversions: FFmpeg runs that make a file the server keeps (thumbnails, seek
// frames, artwork sizes, subtitle files) and makes again only when its source changed.
// Each run writes a temporary file beside its destination and renames it into place, so
// a reader of the destination sees either no file or the whole of it, and a failed run
// leaves nothing behind. Two runs for the same missing file may both convert; each writes
// its own temporary file and the later rename wins.
//
// Thread-safety: safe from any thread. The queue's lock is held only to count places,
// never while FFmpeg runs.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace vimbrel::stream {

// A wait for a place that ended because its stop token was triggered (the request ended).
extern const Error ErrStopped;

// Cached conversions that may run at once.
inline constexpr int kConversionPlaces = 3;

// Both files exist and the source was not modified after the destination.
bool upToDate(const std::string& dest, const std::string& source);

// One FFmpeg run (in the sandbox, ended by `stop`) with "-hide_banner -loglevel error
// -nostdin -y", the arguments, and the temporary name "<dest>.<ns>.tmp" as its output,
// renamed to `dest` when it succeeds. The destination's folder is made and opened to the
// sandbox first. A failed run's error is the run's error, ": " and FFmpeg's output with
// the white space around it trimmed. The temporary file is removed on every way out.
// The arguments name the output's format ("-f image2", "-f webvtt"): FFmpeg cannot
// guess it from the temporary name.
Result<void> convert(std::stop_token stop, const std::string& dest, const std::vector<std::string>& args);

// The conversion queue: at most `places` cached conversions at once.
class Conversions {
 public:
  explicit Conversions(int places = kConversionPlaces) : places_(places), free_(places) {}
  Conversions(const Conversions&) = delete;
  Conversions& operator=(const Conversions&) = delete;

  // Nothing when upToDate(dest, source); else waits for a place (ErrStopped when `stop`
  // comes first) and converts.
  Result<void> runCached(std::stop_token stop, const std::string& dest, const std::string& source,
                         const std::vector<std::string>& args) EXCLUDES(mu_);
  // The same without the queue: converts at once (a small file a request waits for).
  static Result<void> runQuick(std::stop_token stop, const std::string& dest, const std::string& source,
                               const std::vector<std::string>& args);

  // Runs `work` in a place of the queue, waited for first (ErrStopped when `stop` comes
  // first): an FFmpeg run of the server's own that makes no file, kept behind the same
  // bound as the conversions.
  Result<void> inPlace(std::stop_token stop, const std::function<void()>& work) EXCLUDES(mu_);

  // Calls that wait for a place now.
  int waiting() const EXCLUDES(mu_);
  // Places held now.
  int taken() const EXCLUDES(mu_);

 private:
  Result<void> takePlace(std::stop_token stop) EXCLUDES(mu_);
  void givePlace() EXCLUDES(mu_);

  const int places_;
  mutable Mutex mu_;
  CondVar freed_;
  int free_ GUARDED_BY(mu_);
  int waiting_ GUARDED_BY(mu_) = 0;
};

}  // namespace vimbrel::stream
