#include "imdb/dataset.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/format.h"
#include "net/client.h"

namespace vimbrel::imdb {

namespace {

// Inflated bytes are handed over in pieces of this size; with zlib's window of 32 KiB
// and the longest line this bounds what a read holds, whatever the file's size.
constexpr std::size_t outPiece = 128 * 1024;

// A failed transfer's body is still read this far after the first bad byte, so that a
// refusal with a small error page (not gzip) is reported by its status line rather than
// as bad gzip; a large corrupt file is not downloaded to its end for nothing.
constexpr std::size_t readAfterFailure = 256 * 1024;

}  // namespace

struct GzipLines::Impl {
  LineHandler handler;
  z_stream zs{};
  bool ready = false;       // inflateInit2 succeeded
  bool inMember = false;    // a gzip member has begun and not ended
  bool anyMember = false;   // at least one member ended
  bool header = true;       // the next line is the header
  std::optional<Error> failed;
  std::string carry;  // the start of a line whose end has not arrived
  std::vector<char> out = std::vector<char>(outPiece);
  std::vector<std::string_view> fields;
  std::uint64_t bytesOut = 0;

  void line(std::string_view l) {
    if (header) {
      header = false;
      return;
    }
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    fields.clear();
    while (true) {
      const void* tab = std::memchr(l.data(), '\t', l.size());
      if (tab == nullptr) break;
      std::size_t at = static_cast<const char*>(tab) - l.data();
      fields.push_back(l.substr(0, at));
      l.remove_prefix(at + 1);
    }
    fields.push_back(l);
    handler(Fields(fields));
  }

  Result<void> tooLong() {
    failed = Error(strf("imdb dataset: a line is longer than %d bytes", maxLine));
    return fail(*failed);
  }

  // Splits freshly inflated bytes into lines.
  Result<void> take(std::string_view piece) {
    bytesOut += piece.size();
    while (!piece.empty()) {
      const void* nl = std::memchr(piece.data(), '\n', piece.size());
      if (nl == nullptr) {
        if (carry.size() + piece.size() > maxLine) return tooLong();
        carry.append(piece);
        return {};
      }
      std::size_t at = static_cast<const char*>(nl) - piece.data();
      if (carry.empty()) {
        if (at > maxLine) return tooLong();
        line(piece.substr(0, at));
      } else {
        if (carry.size() + at > maxLine) return tooLong();
        carry.append(piece.substr(0, at));
        line(carry);
        carry.clear();
      }
      piece.remove_prefix(at + 1);
    }
    return {};
  }

  Result<void> feed(std::string_view in) {
    if (failed) return fail(*failed);
    if (!ready) {
      failed = Error("gzip: cannot start the decompressor");
      return fail(*failed);
    }
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    while (zs.avail_in > 0) {
      if (!inMember) {
        // Another member after the last one ended: gunzip reads them in a row.
        if (anyMember) inflateReset(&zs);
        inMember = true;
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      uInt before = zs.avail_in;
      int rc = inflate(&zs, Z_NO_FLUSH);
      std::size_t made = out.size() - zs.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        const char* why = zs.msg != nullptr ? zs.msg : (rc == Z_MEM_ERROR ? "out of memory" : "invalid data");
        if (rc == Z_NEED_DICT) why = "a preset dictionary is needed";
        failed = Error(std::string("gzip: ") + why);
        return fail(*failed);
      }
      if (made > 0) {
        if (auto r = take(std::string_view(out.data(), made)); !r) return r;
      }
      if (rc == Z_STREAM_END) {
        inMember = false;
        anyMember = true;
      } else if (made == 0 && zs.avail_in == before) {
        break;  // nothing more can be done with this input
      }
    }
    return {};
  }

  Result<void> finish() {
    if (failed) return fail(*failed);
    if (inMember || !anyMember) {
      failed = Error("gzip: the compressed data ends early");
      return fail(*failed);
    }
    if (!carry.empty()) {
      line(carry);
      carry.clear();
    }
    return {};
  }
};

GzipLines::GzipLines(LineHandler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // 16 + the largest window: gzip framing only, with its header and checksum checked.
  impl_->ready = inflateInit2(&impl_->zs, 16 + MAX_WBITS) == Z_OK;
}

GzipLines::~GzipLines() {
  if (impl_->ready) inflateEnd(&impl_->zs);
}

Result<void> GzipLines::feed(std::string_view compressed) { return impl_->feed(compressed); }
Result<void> GzipLines::finish() { return impl_->finish(); }
std::uint64_t GzipLines::bytesOut() const { return impl_->bytesOut; }

std::string shownAddress(std::string_view url) {
  std::string_view u = url.substr(0, url.find_first_of("?#"));
  std::size_t scheme = u.find("://");
  if (scheme == std::string_view::npos) return std::string(u);
  std::size_t hostAt = scheme + 3;
  std::size_t pathAt = u.find('/', hostAt);
  std::string_view authority = u.substr(hostAt, pathAt == std::string_view::npos ? std::string_view::npos : pathAt - hostAt);
  std::size_t at = authority.rfind('@');
  std::string out(u.substr(0, hostAt));
  out += at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (pathAt != std::string_view::npos) out += u.substr(pathAt);
  return out;
}

Result<void> each(const std::string& url, const LineHandler& handler, const EachOptions& options) {
  net::Client client(options.timeout);
  net::Get get;
  get.url = url;
  get.userAgent = "Vimbrel";
  get.compressed = false;  // the files are gzip themselves
  get.stop = options.stop;
  GzipLines lines(handler);
  std::optional<Error> bad;
  std::size_t afterBad = 0;
  auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };
  auto answer = client.stream(get, [&](std::string_view piece) {
    if (stopped()) return false;
    if (bad) {
      afterBad += piece.size();
      return afterBad <= readAfterFailure;
    }
    if (auto r = lines.feed(piece); !r) bad = r.error();
    return true;
  });
  if (stopped()) return fail("stopped");
  if (!answer) return bad ? fail(*bad) : fail(answer.error());
  if (answer->status != 200) return fail(strf("%s: %s", shownAddress(url), answer->statusLine()));
  if (bad) return fail(*bad);
  return lines.finish();
}

}  // namespace vimbrel::imdb
