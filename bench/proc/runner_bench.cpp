// The cost of one run of `ffprobe -version`, its output read and thrown away: through a
// shell started with posix_spawn (the anchor), through the runner without the sandbox,
// and through the runner as the server starts its tools (confined, and boxed where a
// sandbox is built in).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "proc/proc.h"
#include "proc/sandbox.h"

extern char** environ;

namespace {

void BM_ShellPosixSpawn(benchmark::State& state) {
  char sh[] = "/bin/sh", c[] = "-c", script[] = "ffprobe -version >/dev/null";
  char* argv[] = {sh, c, script, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffprobe -version failed");
      return;
    }
  }
}
BENCHMARK(BM_ShellPosixSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();

template <auto Make>
void BM_Runner(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [out, err] = Make(std::stop_token{}, "ffprobe", {"-version"}).Output();
    if (!err) {
      state.SkipWithError(err.error().message().c_str());
      return;
    }
    bytes += out.size();
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_Runner<&vimbrel::proc::CommandOpen>)->Name("BM_CommandOpen")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Runner<&vimbrel::proc::Command>)->Name("BM_Command")->Unit(benchmark::kMillisecond)->UseRealTime();

// Making one run's box in the server (the Landlock ruleset with its folder rules; the
// filter is built once per process), which is what confinement adds before the fork.
void BM_MakeBox(benchmark::State& state) {
  const std::string path = vimbrel::proc::find("ffprobe");
  const std::vector<std::string> args = {"-protocol_whitelist", "file,pipe", "-version"};
  for (auto _ : state) {
    auto box = vimbrel::proc::sandbox("ffprobe", path, args);
    if (!box) {
      state.SkipWithError("no sandbox on this system");
      return;
    }
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_MakeBox)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
