#include "server/front/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "server/answers.h"
#include "server/library/answer_cache.h"
#include "server/front/wrappers_testing.h"

namespace vimbrel::server {

struct Deflater {
  z_stream z{};
  bool ok = false;

  Deflater() {
    // 15 + 16: a 32 KiB window with the gzip header and trailer around the stream.
    // Memory level 6 (zlib's default is 8): every answer resets the stream, and a reset
    // clears the hash table, which at level 8 is 64 KiB of zeroes per answer, more than
    // most JSON answers weigh; at 6 it is a quarter of that, for a hardly smaller ratio.
    ok = deflateInit2(&z, 5, Z_DEFLATED, 15 + 16, 6, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

namespace {

// Each stream holds a few hundred KiB; after a burst of parallel answers only this many
// stay around for the next ones.
constexpr std::size_t kMaxIdle = 16;

class GzipPool {
 public:
  std::unique_ptr<Deflater> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto d = std::move(idle_.back());
        idle_.pop_back();
        return d;
      }
    }
    auto d = std::make_unique<Deflater>();
    if (!d->ok) return nullptr;
    return d;
  }

  // Back in the pool, detached from any answer: the stream starts afresh next time.
  void give(std::unique_ptr<Deflater> d) {
    if (!d || deflateReset(&d->z) != Z_OK) return;
    d->z.next_in = nullptr;
    d->z.avail_in = 0;
    d->z.next_out = nullptr;
    d->z.avail_out = 0;
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(d));
  }

  std::size_t idle() {
    std::lock_guard lock(mu_);
    return idle_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Deflater>> idle_;
};

GzipPool& gzipPool() {
  static GzipPool pool;
  return pool;
}

}  // namespace

bool acceptsGzip(const http::Request& r) {
  bool gzip = false;
  for (std::string_view v : r.headers().values("Accept-Encoding")) {
    if (v.find("gzip") != std::string_view::npos) gzip = true;
  }
  if (!gzip || r.headers().has("Range") || r.method() == "HEAD") return false;
  const std::string& p = r.path();
  return p.find("/hls/") == std::string::npos && !p.ends_with("/file") && !p.ends_with("/stream");
}

namespace {

// One piece of gzipInPieces: raw deflate (no header), ended by a sync flush so that the
// next piece's data can follow it, or, for the last piece, by the final block. Its room
// is mapped pages (it is as large as the piece, megabytes): made on a worker thread and
// freed on another, heap blocks of that size would stay with the process.
AnswerBytes deflatePiece(std::string_view piece, bool last) {
  z_stream z{};
  AnswerBytes out;
  if (deflateInit2(&z, 5, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  out.resize(deflateBound(&z, piece.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
  out.resize(ok ? out.size() - z.avail_out : 0);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string gzipInPieces(std::string_view data) {
  // Pieces of at least 256 KiB: smaller ones lose more of the ratio (each starts with an
  // empty window) than their threads win.
  constexpr std::size_t kMinPiece = 256 * 1024;
  constexpr std::size_t kMaxPieces = 8;
  std::size_t pieces = std::clamp<std::size_t>(data.size() / kMinPiece, 1, kMaxPieces);
  std::size_t step = (data.size() + pieces - 1) / pieces;
  std::vector<AnswerBytes> parts(pieces);
  std::vector<uLong> crcs(pieces);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < pieces; ++i) {
      auto work = [&, i] {
        std::string_view piece = data.substr(std::min(data.size(), i * step), step);
        parts[i] = deflatePiece(piece, i + 1 == pieces);
        crcs[i] = crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
      };
      if (i + 1 == pieces) {
        work();  // the last piece on this thread
      } else {
        workers.emplace_back(work);
      }
    }
  }
  std::size_t total = 18;
  for (const AnswerBytes& p : parts) total += p.size();
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);  // gzip, deflate, no name, Unix
  out.reserve(total);
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t i = 0; i < pieces; ++i) {
    if (parts[i].empty() && !(data.empty() && i + 1 == pieces)) return {};  // zlib failed
    out.append(parts[i].data(), parts[i].size());
    std::size_t len = std::min(step, data.size() - std::min(data.size(), i * step));
    crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(len));
  }
  auto le32 = [&out](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  };
  le32(static_cast<std::uint32_t>(crc));
  le32(static_cast<std::uint32_t>(data.size()));
  return out;
}

bool compressible(std::string_view contentType) {
  const std::string type = text::asciiLower(text::trim(contentType.substr(0, contentType.find(';')), text::kBlanks));
  if (type.starts_with("text/")) return type != "text/event-stream";
  return type == "image/svg+xml" || type == "application/json" || type == "application/javascript" ||
         type == "application/manifest+json";
}

GzipWriter::GzipWriter(http::ResponseWriter& inner) : ForwardingWriter(inner) {}

GzipWriter::~GzipWriter() { gzipPool().give(std::move(gz_)); }

void GzipWriter::decide(int status) {
  if (decided_) return;
  decided_ = true;
  http::Headers& h = header();
  addVary(h, "Accept-Encoding");
  if (status != 200 || h.has("Content-Encoding") || h.has("Content-Range") || !compressible(h.get("Content-Type"))) {
    return;
  }
  gz_ = gzipPool().take();
  if (!gz_) return;  // zlib could not make a stream: the answer goes out as it is
  h.remove("Content-Length");
  h.set("Content-Encoding", "gzip");
  if (std::string_view tag = h.get("Etag"); !tag.empty() && !tag.starts_with("W/")) {
    h.set("Etag", "W/" + std::string(tag));
  }
}

void GzipWriter::writeHeader(int status) {
  // A status the real writer already sent (code that wrote to inner() directly) is the
  // one the answer has; deciding on another would mislabel the body.
  decide(inner().status() != 0 ? inner().status() : status);
  inner().writeHeader(status);
}

Result<void> GzipWriter::deflateOut(std::string_view bytes, int mode) {
  if (failed_) return fail(*failed_);
  z_stream& z = gz_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::array<char, 16 * 1024> out;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, mode);
    if (rc == Z_STREAM_ERROR) {
      failed_ = Error("gzip: the compressor failed");
      return fail(*failed_);
    }
    std::size_t produced = out.size() - z.avail_out;
    if (produced > 0) {
      if (auto wrote = inner().write(std::string_view(out.data(), produced)); !wrote) {
        z.next_in = nullptr;
        z.avail_in = 0;
        failed_ = wrote.error();
        return wrote;
      }
    }
    // Done when zlib left room in the buffer (nothing more pending) or ended the stream.
    if (rc == Z_STREAM_END || (z.avail_out != 0 && z.avail_in == 0)) break;
  }
  z.next_in = nullptr;
  return {};
}

Result<void> GzipWriter::write(std::string_view bytes) {
  if (!decided_) writeHeader(200);
  if (!gz_) return inner().write(bytes);
  // deflate takes at most 4 GiB per call.
  constexpr std::size_t kStep = 1u << 30;
  while (!bytes.empty()) {
    std::string_view piece = bytes.substr(0, kStep);
    if (auto r = deflateOut(piece, Z_NO_FLUSH); !r) return r;
    bytes.remove_prefix(piece.size());
  }
  return {};
}

Result<void> GzipWriter::writeShared(std::shared_ptr<const void> owner, std::string_view bytes) {
  if (!decided_) writeHeader(200);
  if (!gz_) return inner().writeShared(std::move(owner), bytes);
  return write(bytes);
}

Result<void> GzipWriter::flush() {
  // A flush sends the status, so it is the moment of decision too.
  if (!decided_) writeHeader(200);
  if (gz_) {
    if (auto r = deflateOut({}, Z_SYNC_FLUSH); !r) return r;
  }
  return inner().flush();
}

Result<void> GzipWriter::sendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  if (!decided_) writeHeader(200);
  if (gz_) return http::copyFile(*this, fd, offset, length);
  return inner().sendFile(fd, offset, length);
}

Result<void> GzipWriter::finish() {
  if (!gz_) return {};
  auto r = deflateOut({}, Z_FINISH);
  gzipPool().give(std::move(gz_));
  return r;
}

http::Handler withGzip(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    if (!acceptsGzip(r)) {
      next(r, w);
      return;
    }
    GzipWriter gw(w);
    next(r, gw);
    // A parked answer has not begun: the resumed run compresses it whole.
    if (r.parked()) return;
    // A failed trailer means the client went away; there is no one left to tell.
    (void)gw.finish();
  };
}

std::size_t idleCompressorsForTesting() { return gzipPool().idle(); }

}  // namespace vimbrel::server
