// IMDb's published dataset files: tab-separated text, gzip-compressed, a header line
// first and "\N" for a missing value. They are large (the basics file lists every title
// IMDb knows), so they are never held whole: the body is gunzipped as it arrives and
// handed over line by line, and only what a line handler keeps stays in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::imdb {

// The fields of one line, split at every tab (an empty line is one empty field). The
// views point into the reader's buffers and last until the handler returns.
using Fields = std::span<const std::string_view>;
using LineHandler = std::function<void(Fields fields)>;

// The longest line read, its line feed not counted; a longer one ends the read.
inline constexpr std::size_t maxLine = std::size_t{1} << 20;

// gzip-compressed bytes, handed over piece by piece, turned into lines: each line ends
// at a line feed, a carriage return before it is dropped, the first line (the header)
// is skipped and every other one is split into fields for the handler. Members of a
// file made of several gzip members follow each other, as gunzip reads them.
class GzipLines {
 public:
  explicit GzipLines(LineHandler handler);
  ~GzipLines();
  GzipLines(const GzipLines&) = delete;
  GzipLines& operator=(const GzipLines&) = delete;

  // More compressed bytes. An error (bad gzip, a line over maxLine) ends the read:
  // later calls fail with the same error.
  Result<void> feed(std::string_view compressed);
  // The end of the compressed data: fails when the gzip data stopped short (a cut
  // transfer must never read as a shorter dataset); else hands over the last line when
  // it had no line feed.
  Result<void> finish();

  // Uncompressed bytes seen so far.
  std::uint64_t bytesOut() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

struct EachOptions {
  // For the whole transfer.
  std::chrono::milliseconds timeout = std::chrono::minutes(10);
  // When set and raised, the transfer ends with "stopped" (the server is going away).
  const std::atomic<bool>* stop = nullptr;
};

// Reads one dataset file: GET `url` with the User-Agent "Vimbrel" and hands the fields
// of every line but the first to `handler`. Transport failures come back as the client
// gives them (no address in them); a status other than 200 is "<address>: <status
// line>", the address shown without any user name, password or query; gzip failures and
// overlong lines are returned as GzipLines gives them.
Result<void> each(const std::string& url, const LineHandler& handler, const EachOptions& options = {});

// The address as error texts show it: scheme, host, port and path only.
std::string shownAddress(std::string_view url);

}  // namespace vimbrel::imdb
