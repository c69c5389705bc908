// One progressive stream: FFmpeg's output piped to the client while it is made. FFmpeg
// runs at most twice (the second time decoding without hardware help, for a hardware
// decoder that gives nothing); its error output is kept (its tail) for the log, and the
// run ends, its whole process group with it, when the client goes away.
//
// Thread-safety: each stream runs on its request's thread; nothing is shared.
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "stream/args.h"

namespace vimbrel::server {

// How log lines name an item: its id for an item of the private library, else its title.
std::string logName(const media::Info& item, bool isPrivate);

// What one stream is made of.
struct StreamJob {
  const media::Info& item;
  stream::Opts opts;
  std::string encoder;  // the H.264 encoder conversions use
  stream::Features features;
  bool isPrivate = false;
};

// Runs the stream to its end and answers every way it can end: the stream itself
// (fragmented MP4, MPEG-TS or Matroska, never kept by caches), 500 with the start's error
// when FFmpeg cannot be started, 500 "this video could not be converted" when it gives
// nothing. The caller holds the FFmpeg slot for as long as this runs.
void runStream(http::Request& r, http::ResponseWriter& w, const StreamJob& job);

// The size of the first read of FFmpeg's output, and of each later one.
inline constexpr std::size_t kStreamChunk = 64 * 1024;

}  // namespace vimbrel::server
