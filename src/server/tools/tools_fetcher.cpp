#include "server/tools/tools_fetcher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "log/log.h"
#include "net/client.h"
#include "proc/proc.h"
#include "profiles/pin.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

// Removes the temporary archive on every way out of an attempt.
struct RemovedAtEnd {
  std::string path;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// The leftovers of an interrupted attempt: archives and half-written programs.
void removeLeftovers(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".zip") || name.ends_with(".part")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

struct DigestCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
  DigestCtx(const DigestCtx&) = delete;
  DigestCtx& operator=(const DigestCtx&) = delete;
  DigestCtx() = default;
};

}  // namespace

ToolsBuild pinnedToolsBuild() {
  // The archive the project publishes beside each release for systems without Debian's
  // ffmpeg package: bin/ffmpeg and bin/ffprobe of one FFmpeg version. Its size and digest
  // are written here when that archive is made; until then every attempt fails its size
  // check after the first piece and is retried, and a mirror is named through the
  // environment with its own pinned values given by the build that uses it.
  ToolsBuild b{
      .url = "https://downloads.vimbrel.org/tools/ffmpeg-9.1-linux-x86_64.zip",
      .size = 0,
      .sha256 = "",
      .version = "9.1",
  };
  if (const char* url = std::getenv("VIMBREL_SERVICE_TOOLS"); url != nullptr && *url != '\0') b.url = url;
  return b;
}

std::chrono::milliseconds toolsRetryWait(std::size_t attempt) {
  using std::chrono::minutes;
  static constexpr std::array<minutes, 4> waits{minutes(1), minutes(5), minutes(15), minutes(60)};
  return waits[std::min(attempt, waits.size() - 1)];
}

bool toolsMissing() { return !proc::Have("ffmpeg") || !proc::Have("ffprobe"); }

ToolsFetcher::ToolsFetcher(Needs needs) : needs_(std::move(needs)) {}

std::optional<ToolsStatus> ToolsFetcher::status() const {
  MutexLock lock(mu_);
  if (state_.empty()) return std::nullopt;
  return ToolsStatus{.state = state_, .pct = pct_};
}

void ToolsFetcher::setState(std::string state, int pct) {
  MutexLock lock(mu_);
  state_ = std::move(state);
  pct_ = pct;
}

void ToolsFetcher::ensureTools(std::stop_token stop) {
  if (!needs_.turns.missing()) return;
  for (std::size_t attempt = 0;; ++attempt) {
    auto fetched = fetchTools(stop);
    if (fetched) break;
    if (stop.stop_requested()) return;  // the server is going away: no failure to tell
    setState("failed", 0);
    const std::chrono::milliseconds wait = toolsRetryWait(attempt);
    log::logf("video tools: %v (trying again in %s)", fetched.error(), durationText(wait));
    if (!needs_.turns.wait(wait, stop)) return;
  }
  proc::SetTools(needs_.folder);
  setState("", 0);
  log::logf("video tools %s fetched", needs_.build.version);
  needs_.toolsReady.raise();
}

Result<void> ToolsFetcher::fetchTools(std::stop_token stop) {
  if (auto made = needs_.disk.makeFolder(needs_.folder); !made) return made;
  removeLeftovers(needs_.folder);
  const RemovedAtEnd archive{needs_.folder + "/ffmpeg-" + profiles::randomHex(8) + ".zip"};
  setState("downloading", 0);
  if (auto got = download(archive.path, stop); !got) return got;
  return extractTools(archive.path, needs_.folder, needs_.disk);
}

Result<void> ToolsFetcher::download(const std::string& archive, std::stop_token stop) {
  auto file = needs_.disk.create(archive, ToolsFileKind::archive);
  if (!file) return fail(file.error());
  DigestCtx digest;
  if (digest.ctx == nullptr || EVP_DigestInit_ex2(digest.ctx, EVP_sha256(), nullptr) != 1) {
    return fail("cannot compute a checksum");
  }

  const std::int64_t expected = needs_.build.size;
  std::int64_t count = 0;
  std::optional<Error> writeError;
  bool tooLong = false;
  std::atomic<bool> stopped{false};
  std::stop_callback onStop(stop, [&stopped] { stopped = true; });

  net::Get g{.url = needs_.build.url, .deadline = needs_.timeLimit, .compressed = false, .stop = &stopped};
  g.onlyOK = true;
  const net::Client client(needs_.timeLimit);
  auto answer = client.stream(g, [&](std::string_view piece) {
    count += static_cast<std::int64_t>(piece.size());
    if (count > expected) {
      tooLong = true;  // no archive of the pinned build is this long: no need to read on
      return false;
    }
    if (auto wrote = (*file)->write(piece); !wrote) {
      writeError = wrote.error();
      return false;
    }
    EVP_DigestUpdate(digest.ctx, piece.data(), piece.size());
    setState("downloading", expected > 0 ? static_cast<int>(count * 100 / expected) : 0);
    return true;
  });
  if (writeError) return fail(*writeError);
  if (!answer && !tooLong) return fail(errorf("download: %w", answer.error()));
  if (answer && answer->status != 200) return fail(errorf("download: %s", answer->statusLine()));
  if (count != expected) return fail(errorf("download: %d bytes, expected %d", count, expected));
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(digest.ctx, md.data(), &len) != 1) return fail("cannot compute a checksum");
  if (text::hexLower(std::span<const unsigned char>(md.data(), len)) != text::asciiLower(needs_.build.sha256)) {
    return fail("download does not match its checksum");
  }
  return (*file)->close();
}

}  // namespace vimbrel::server
