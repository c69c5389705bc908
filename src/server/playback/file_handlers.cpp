// The item's file itself, for clients that play it as it is, and the speed test's bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/os.h"
#include "http/content.h"
#include "server/playback/playback.h"
#include "server/playback/video_type.h"

namespace vimbrel::server {

namespace {

constexpr std::string_view kUnknownType = "application/octet-stream";

// The first bytes of the file, as many as a container's signature needs.
std::string headOf(int fd) {
  std::string head(kVideoSignatureBytes, '\0');
  ssize_t n = ::pread(fd, head.data(), head.size(), 0);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// The speed test: one block of bytes that no link compresses, sent this many times.
constexpr std::size_t kSpeedBlock = 64 * 1024;
constexpr int kSpeedBlocks = 256;

}  // namespace

void Playback::handleFile(http::Request& r, http::ResponseWriter& w, const media::Info& item) {
  // Not blocking: a named pipe put where the file was must not hold the request.
  os::Fd fd(::open(item.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    http::writeNotFound(w);
    return;
  }
  std::string_view type = http::contentTypeFor(item.Path);
  if (type == kUnknownType) type = videoTypeOf(headOf(fd.get()));
  w.header().set("Content-Type", type);
  http::serveContent(r, w,
                     {.fd = fd.get(),
                      .size = static_cast<std::uint64_t>(st.st_size),
                      .name = item.Path,
                      .modTime = static_cast<std::int64_t>(st.st_mtime)});
}

void Playback::handleSpeedTest(http::Request& r, http::ResponseWriter& w) {
  // xorshift64, each step giving its low byte; any odd seed is a full cycle.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t x = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) | 1;
  std::string block(kSpeedBlock, '\0');
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x & 0xff);
  }
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Length", std::to_string(kSpeedBlock * kSpeedBlocks));
  for (int i = 0; i < kSpeedBlocks; ++i) {
    if (r.stopToken().stop_requested()) return;
    if (!w.write(block)) return;
  }
}

}  // namespace vimbrel::server
