// Playback: the play plan, which tells a client how to play an item (the file itself,
// the video copied into a new container, or the video encoded again) and the address
// to play it at, the progressive stream at that address, the file itself, and the bytes
// a client measures its bandwidth with.
//
// Owns: no state of its own; the FFmpeg slots are the server's, shared with every live
// conversion, and so are the encoder choice and what the FFmpeg at hand can do. The
// item's subtitle list comes from the downloaded subtitles, the keyframe-aligned start
// from an FFprobe run of the request's own.
//
// Thread-safety: every handler may run on any thread at once.
//
// Lock order: the plan takes no lock and no FFmpeg slot; the keyframe probe ends with
// the request. A stream holds its FFmpeg slot (whose lock is taken only to count) while
// FFmpeg runs; the run ends with the request.
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "server/seams/downloaded_subtitles.h"
#include "server/seams/own_items.h"
#include "stream/encoder.h"
#include "stream/features.h"
#include "stream/keyframe.h"
#include "stream/slots.h"

namespace vimbrel::server {

class Playback {
 public:
  // What the play plan reads of other parts.
  struct Needs {
    const DownloadedSubtitles& subtitles;  // the item's subtitle list
    const stream::PacketProbe& keyframes;  // FFprobe's packets, for the start of a copied video
    stream::Slots& slots;                  // the FFmpeg slots a stream takes
    stream::Encoder& encoder;              // the H.264 encoder conversions use
    stream::FeatureProbe& features;        // what the FFmpeg at hand can do
    const OwnItems& own;                   // which items are the private library's
  };
  explicit Playback(Needs needs);

  // POST /api/media/{id}/plan: the plan for the client's caps and choices.
  void handlePlan(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  // GET /api/media/{id}/stream: one FFmpeg run of the item with the address's options,
  // piped to the client while it is made.
  void handleStream(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  // GET /api/media/{id}/file: the item's file as it is on disk (ranges, conditional
  // requests, HEAD), never compressed; 404 when it is gone.
  void handleFile(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  // GET /api/speedtest: 16 MiB of random-looking bytes, one 64 KiB block sent again and
  // again, until the client goes away.
  void handleSpeedTest(http::Request& r, http::ResponseWriter& w);

 private:
  const DownloadedSubtitles& subtitles_;
  const stream::PacketProbe& keyframes_;
  stream::Slots& slots_;
  stream::Encoder& encoder_;
  stream::FeatureProbe& features_;
  const OwnItems& own_;
};

}  // namespace vimbrel::server
