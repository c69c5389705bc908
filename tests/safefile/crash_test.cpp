// A writer killed at any moment leaves the target as one whole version: the old one or
// the new one, never a mix, never empty, never missing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <regex>
#include <thread>

#include "safefile/helpers.h"
#include "safefile/safefile.h"

namespace vimbrel::safefile {
namespace {

using test::TempDir;

// Reads into one buffer kept for all rounds: new strings every round would grow the
// sanitizer's quarantine, and with it the time of every fork.
bool readInto(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.resize(test::kMaxPayload + 100);
  std::size_t size = 0;
  for (;;) {
    if (size == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(size);
  return true;
}

TEST(Crash, AKilledWriterLeavesOneWholeVersion) {
  TempDir dir;
  const std::string target = dir / "config.json";
  ASSERT_TRUE(WriteFile(target, test::version(0), 0600));
  // Kills land anywhere from the start of the child's first write to its second or so:
  // the time of one write (mostly its flush to the disk) is measured first. A new
  // child's first write takes about twice as long (its memory is copied as it is touched).
  const auto before = std::chrono::steady_clock::now();
  for (std::uint64_t n = 1; n <= 5; ++n) ASSERT_TRUE(WriteFile(target, test::version(n), 0600));
  const auto perWrite =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before) / 5;
  ASSERT_TRUE(WriteFile(target, test::version(0), 0600));
  std::mt19937 random(std::random_device{}());
  // On a busy machine a child's writes take longer than the ones measured here: the
  // range of kill moments grows after a round in which no write finished and shrinks
  // back towards the measured one after a round in which one did.
  const std::int64_t baseMicros = perWrite.count() * 3 + 500;
  std::int64_t upperMicros = baseMicros;

  // Both buffers are made once: the children fill `next` without allocating, so a new
  // child starts writing at once.
  std::string bytes, next;
  next.reserve(test::kMaxPayload + 100);
  std::uint64_t last = 0;
  int advanced = 0;
  constexpr int kRounds = 300;
  for (int round = 1; round <= kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      const std::uint64_t first = static_cast<std::uint64_t>(round) * 100000;
      test::makeVersion(first, next);
      if (::write(ready[1], "r", 1) != 1) ::_exit(4);
      for (std::uint64_t k = first + 1;; ++k) {
        if (!WriteFile(target, next, 0600)) ::_exit(3);
        test::makeVersion(k, next);
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, upperMicros)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

    ASSERT_TRUE(readInto(target, bytes)) << "round " << round << ": the target is missing";
    auto seen = test::versionOf(bytes);
    ASSERT_TRUE(seen) << "round " << round << ": the target is not one whole version (" << bytes.size()
                      << " bytes)";
    ASSERT_GE(*seen, last) << "round " << round << ": an older version came back";
    if (*seen != last) {
      ++advanced;
      upperMicros = std::max(baseMicros, upperMicros - upperMicros / 11);
    } else {
      upperMicros = std::min<std::int64_t>(upperMicros + upperMicros / 10, 200'000);
    }
    last = *seen;
  }
  // Otherwise the rounds were too short for any write to finish and proved nothing.
  EXPECT_GT(advanced, kRounds / 10);

  // Only the killed writes may have left a temporary file; a clean write leaves none.
  const std::regex temporary(R"(config\.json\.[0-9]+\.tmp)");
  for (const std::string& name : dir.names()) {
    if (name == "config.json") continue;
    EXPECT_TRUE(std::regex_match(name, temporary)) << name;
    std::filesystem::remove(dir / name);
  }
  ASSERT_TRUE(WriteFile(target, test::version(1), 0600));
  EXPECT_EQ(dir.names(), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace vimbrel::safefile
