/*
 * Runs FFmpeg to make one kept file, and bounds how many queued runs go on at once by counting
 * free places under a mutex. A cached call first compares the two files' modification times and
 * returns at once when the destination is current; otherwise it takes a place, converts and gives
 * the place back. The conversion writes to a temporary name and renames it only after FFmpeg
 * succeeds. Each successful taking of a place must be matched by one giving back, or the queue
 * shrinks for good.
 */
#include "stream/convert.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/text.h"
#include "proc/proc.h"
#include "proc/sandbox.h"

namespace vimbrel::stream {

namespace fs = std::filesystem;

const Error ErrStopped("conversion: stopped while waiting for its turn");

namespace {

// Removes the temporary file on the way out unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!kept_) {
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  const std::string& path() const { return path_; }
  void kept() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

// Equal times count as current. When either time cannot be read, as for a missing file, the answer
// is false and the caller converts.
bool upToDate(const std::string& dest, const std::string& source) {
  std::error_code ec;
  const auto made = fs::last_write_time(dest, ec);
  if (ec) return false;
  const auto changed = fs::last_write_time(source, ec);
  if (ec) return false;
  return changed <= made;
}

Result<void> convert(std::stop_token stop, const std::string& dest, const std::vector<std::string>& args) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // For "a.jpg" at 5000 ns this is "a.jpg.5000.tmp", in the destination's own folder, so the
  // rename stays within one folder.
  TempFile tmp(strf("%s.%d.tmp", dest, ns));
  const std::string folder = fs::path(dest).parent_path().string();
  // A bare file name has an empty parent path, which stands for the current folder.
  if (auto made = proc::makeWritable(folder.empty() ? "." : folder); !made) return made;

  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(tmp.path());
  proc::Cmd cmd = proc::Command(std::move(stop), "ffmpeg", std::move(all));
  auto [output, ran] = cmd.CombinedOutput();
  if (!ran) return fail(errorf("%w: %s", ran.error(), text::trim(output, text::kWhiteSpace)));

  std::error_code ec;
  fs::rename(tmp.path(), dest, ec);
  if (ec) return fail(errorf("rename %s: %s", tmp.path(), ec.message()));
  // Set only after the rename; every earlier return leaves the destructor to delete the file.
  tmp.kept();
  return {};
}

Result<void> Conversions::runCached(std::stop_token stop, const std::string& dest, const std::string& source,
                                    const std::vector<std::string>& args) {
  if (upToDate(dest, source)) return {};
  if (auto place = takePlace(stop); !place) return place;
  auto done = convert(std::move(stop), dest, args);
  givePlace();
  return done;
}

Result<void> Conversions::runQuick(std::stop_token stop, const std::string& dest, const std::string& source,
                                   const std::vector<std::string>& args) {
  if (upToDate(dest, source)) return {};
  return convert(std::move(stop), dest, args);
}

Result<void> Conversions::inPlace(std::stop_token stop, const std::function<void()>& work) {
  if (auto place = takePlace(std::move(stop)); !place) return place;
  // Gives the place back even when the work throws.
  struct Give {
    Conversions& queue;
    ~Give() { queue.givePlace(); }
  } give{*this};
  work();
  return {};
}

int Conversions::waiting() const {
  MutexLock lock(mu_);
  return waiting_;
}

int Conversions::taken() const {
  MutexLock lock(mu_);
  return places_ - free_;
}

Result<void> Conversions::takePlace(std::stop_token stop) {
  MutexLock lock(mu_);
  ++waiting_;
  // The wait lets go of the mutex while it sleeps, so places can be given back and counted
  // meanwhile.
  const bool got = freed_.wait(mu_, stop, [this]() REQUIRES(mu_) { return free_ > 0; });
  --waiting_;
  // A place freed as the stop came is left to the next caller.
  if (!got || stop.stop_requested()) return fail(ErrStopped);
  --free_;
  return {};
}

void Conversions::givePlace() {
  {
    MutexLock lock(mu_);
    ++free_;
  }
  // Every waiter looks: one that was stopped meanwhile leaves the place to the others.
  freed_.notify_all();
}

}  // namespace vimbrel::stream
