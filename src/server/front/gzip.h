// Compression of answers that are worth it. withGzip wraps the answer writer only for
// requests that can take gzip and are not media (ranges, HEAD, HLS, direct files and
// streams skip it entirely); the wrapper then decides once, at the first status or body
// write, whether this answer is compressed, so a streamed answer never passes through
// the compressor by accident.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace vimbrel::server {

// True for the answer types we compress: after lower-casing, cutting at the first ";"
// and trimming blanks, every "text/..." but exactly "text/event-stream", and exactly
// "image/svg+xml", "application/json", "application/javascript",
// "application/manifest+json". An empty type is not compressible.
bool compressible(std::string_view contentType);

// Whether a request may get a compressed answer at all: it takes gzip, asks for no
// range, is not HEAD, and is not for media (HLS, direct files, streams).
bool acceptsGzip(const http::Request& r);

// `data` in gzip form at the wrapper's level, compressed in pieces side by side and
// joined into one stream: for a large answer that is made once and sent many times, so
// that compressing it costs a fraction of the time one stream would take.
std::string gzipInPieces(std::string_view data);

// One pooled deflate stream (level 5, gzip framing); defined in gzip.cpp.
struct Deflater;

// The answer writer that withGzip puts in front of the real one. Header access passes
// through; inner() is the connection's own writer for code that needs its controls.
class GzipWriter final : public http::ForwardingWriter {
 public:
  explicit GzipWriter(http::ResponseWriter& inner);
  // A writer dropped without finish() returns its compressor to the pool unfinished.
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  void writeHeader(int status) override;
  Result<void> write(std::string_view bytes) override;
  // Bytes that are not compressed pass to the real writer as they came, held by `owner`.
  Result<void> writeShared(std::shared_ptr<const void> owner, std::string_view bytes) override;
  // Pushes out what the compressor holds (a sync flush), then flushes the real writer.
  Result<void> flush() override;
  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override;

  // Whether this answer is being compressed (false until the decision).
  bool compressing() const { return gz_ != nullptr; }
  // Ends the gzip stream (its trailer) and gives the compressor back to the pool.
  // Nothing to do for an answer that is not compressed.
  Result<void> finish();

 private:
  void decide(int status);
  Result<void> deflateOut(std::string_view bytes, int mode);

  std::unique_ptr<Deflater> gz_;
  bool decided_ = false;
  // The real writer's first failure: the compressor may hold bytes back for a while, so
  // later writes report it at once instead of succeeding into a dead connection.
  std::optional<Error> failed_;
};

// The compression middleware (outermost of the chain the route tables are built in).
http::Handler withGzip(http::Handler next);

}  // namespace vimbrel::server
