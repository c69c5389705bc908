// Small helpers of the writer's tests: a temporary folder, file reading, self-checking
// file versions and running code in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::safefile::test {

using ::vimbrel::testing::readFile;
using ::vimbrel::testing::TempDir;

// Version n of a state file: a header with the version and the payload's length, then
// the payload, a stretch of a fixed random text that starts at a place of its own for
// each version. Sizes run from 1 KiB to 300 KiB, so a write may be cut anywhere in a
// large one. Versions are made and checked by copying and comparing, which keeps them
// fast enough to write many in a few milliseconds.
inline constexpr std::size_t kMaxPayload = 300 * 1024;

inline const std::string& pattern() {
  static const std::string text = [] {
    std::mt19937 random(1108);
    std::string t(2 * kMaxPayload, '\0');
    for (char& c : t) c = static_cast<char>('a' + random() % 26);
    return t;
  }();
  return text;
}

inline std::size_t payloadSize(std::uint64_t n) { return 1024 + static_cast<std::size_t>((n * 7919) % (kMaxPayload - 1024)); }
inline std::size_t payloadStart(std::uint64_t n) { return static_cast<std::size_t>((n * 4099) % kMaxPayload); }

// Into `out`, without a new allocation once `out` has room for the largest version.
inline void makeVersion(std::uint64_t n, std::string& out) {
  const std::size_t size = payloadSize(n);
  char head[64];
  const int len = std::snprintf(head, sizeof head, "VERSION %" PRIu64 " %zu\n", n, size);
  out.assign(head, static_cast<std::size_t>(len));
  out.append(pattern(), payloadStart(n), size);
}

inline std::string version(std::uint64_t n) {
  std::string out;
  makeVersion(n, out);
  return out;
}

// The version the bytes are, or nothing when they are not one whole version.
inline std::optional<std::uint64_t> versionOf(const std::string& bytes) {
  const std::size_t eol = bytes.find('\n');
  if (bytes.rfind("VERSION ", 0) != 0 || eol == std::string::npos) return std::nullopt;
  std::uint64_t n = 0;
  std::size_t size = 0;
  if (std::sscanf(bytes.c_str() + 8, "%" SCNu64 " %zu\n", &n, &size) != 2 || size != payloadSize(n)) return std::nullopt;
  const std::string_view payload = std::string_view(bytes).substr(eol + 1);
  if (payload != std::string_view(pattern()).substr(payloadStart(n), size)) return std::nullopt;
  return n;
}

// Runs `body` in a forked child, so that what it changes for the whole process (the
// freeze, resource limits) stays there, and expects it to end without a failed
// assertion; the child's failures are printed as it goes.
inline void inChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

}  // namespace vimbrel::safefile::test
