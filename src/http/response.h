// The answer writer that handlers use. Set headers, then the status, then write the
// body; a write without a status sends 200. Writes are buffered: an answer finished
// within the buffer goes out in one piece with its Content-Length, a longer one or one
// that is flushed goes out as it is written (chunked, unless the handler set a length).
// Wrappers (compression, throttling, counting) derive from ForwardingWriter.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "http/headers.h"

namespace vimbrel::http {

// A write after the client went away, or after the connection failed.
extern const Error ErrClientGone;
// A body written for a status that has none (1xx, 204, 304), or beyond Content-Length.
extern const Error ErrBodyNotAllowed;

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The answer's headers; changes after the status was sent have no effect.
  virtual Headers& header() = 0;
  // Sends the status (once; later calls are ignored).
  virtual void writeHeader(int status) = 0;
  virtual Result<void> write(std::string_view bytes) = 0;
  // Writes bytes that `owner` keeps, unchanged, for as long as it lives (an answer kept
  // between requests). The connection's own writer holds on to `owner` and sends the
  // bytes from where they are, once the handler returned, so a large body is neither
  // copied nor waited for by a thread; a writer that changes bytes takes them through
  // write(), which is what this does unless a writer says otherwise.
  virtual Result<void> writeShared(std::shared_ptr<const void> owner, std::string_view bytes);
  // Sends everything written so far to the client now.
  virtual Result<void> flush() = 0;
  // Sends `length` bytes of an open file from `offset` as body. The connection's own
  // writer does this without copying (sendfile); wrappers fall back to read and write.
  virtual Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length);
  // The status sent, or 0 while none was.
  virtual int status() const = 0;
};

// Passes everything to another writer; wrappers override what they change.
class ForwardingWriter : public ResponseWriter {
 public:
  explicit ForwardingWriter(ResponseWriter& inner) : inner_(inner) {}
  Headers& header() override { return inner_.header(); }
  void writeHeader(int status) override { inner_.writeHeader(status); }
  Result<void> write(std::string_view bytes) override { return inner_.write(bytes); }
  Result<void> flush() override { return inner_.flush(); }
  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    return inner_.sendFile(fd, offset, length);
  }
  int status() const override { return inner_.status(); }
  ResponseWriter& inner() { return inner_; }

 private:
  ResponseWriter& inner_;
};

// Reads the file and writes it through `w` (what sendFile does without a socket).
Result<void> copyFile(ResponseWriter& w, int fd, std::uint64_t offset, std::uint64_t length);

// The plain-text error answer: the status, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and the sentence followed by one line feed.
void writeError(ResponseWriter& w, int status, std::string_view sentence);
// 404 "404 page not found".
void writeNotFound(ResponseWriter& w);

// The standard reason phrase of a status ("Not Found"), "" for an unknown one.
std::string_view statusText(int status);

}  // namespace vimbrel::http
