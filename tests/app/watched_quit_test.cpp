// Watch time recorded from progress reports reaches watched.json when the program quits,
// long before the timed flush would have written it: the built binary runs as a child
// process over a media folder holding one real clip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include "http/server.h"
#include "support/client.h"
#include "support/clips.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::freePort;

// The exit code, or -1 when the child did not end within the time.
int waitFor(pid_t pid, std::chrono::milliseconds within) {
  // Polling with WNOHANG instead of a blocking wait lets a child that hangs while quitting fail
  // the test, where a plain waitpid would stall the whole run.
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A match here also reaps the child, so its pid must not be waited for or signalled
    // afterwards. A death by signal is mapped above the usual exit codes: an unhandled SIGTERM
    // would give 128 + 15 = 143, which cannot pass for the clean exit 0 the test expects.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

struct QuitCase {
  const char* name;
  bool byApi;  // else SIGTERM, which runs the same sequence
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class WatchedAtQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(WatchedAtQuit, TheHistoryIsOnDiskWhenTheProcessHasEnded) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "needs ffmpeg and ffprobe";
  testing::TempDir dir;
  const std::string media = dir / "media";
  const std::string data = dir / "data";
  fs::create_directories(media);
  fs::create_directories(dir / "home");
  // The file name matters: its title and year come back at the end of the test as the history key
  // movie:arrival:2016.
  ASSERT_TRUE(testing::makeClip(media + "/Arrival (2016).mp4"));

  const int port = freePort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args = {VIMBREL_BINARY, "-addr", addr, "-data", data, "-media", media, "-no-browser",
                                   "-no-tray"};
  // This is the child's whole environment, nothing is inherited. HOME keeps user files inside the
  // temporary folder, and PATH has to lead to the ffmpeg tools.
  std::vector<std::string> env = {"HOME=" + (dir / "home"), "PATH=/usr/bin:/bin", "TZ=UTC",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  // These pointers lead into the strings of args and env, so neither vector may change until the
  // spawn is done. Both lists must end with a null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // An ASSERT that fails returns from the test at once; this destructor then keeps the server from
  // outliving it. waitpid gives 0 while the child still runs, and just then is it killed and
  // reaped.
  struct Reap {
    pid_t& pid;
    ~Reap() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reap{pid};

  // The clip is scanned and probed after start; its ID comes from the library answer.
  std::string id;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; id.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    auto lib = testing::request(addr, "GET", "/api/library");
    // The server may not be listening yet, so a failed request counts as "try again". continue
    // still runs the loop's sleep, which keeps this from spinning.
    if (!lib || lib->status != 200) continue;
    boost::system::error_code ec;
    auto v = boost::json::parse(lib->body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("items")) continue;
    // The folder holds a single clip, so the last ID taken is the right one. An empty list leaves
    // id empty and the loop goes on.
    for (const auto& item : v.at("items").as_array()) id = std::string(item.at("id").as_string());
  }
  ASSERT_FALSE(id.empty()) << fileText(dir / "stderr");

  const std::string json = "Content-Type: application/json\r\n";
  for (const char* pos : {R"({"pos":0})", R"({"pos":1})"}) {
    auto r = testing::request(addr, "POST", "/api/media/" + id + "/progress", json, pos);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 204) << r->body;
    std::this_thread::sleep_for(1100ms);  // the second report is a step of one second, a second later
  }
  // Without this check the test could pass on a file written by the timer; its absence here means
  // that what is read later was written during the quit.
  ASSERT_FALSE(fs::exists(data + "/watched.json")) << "the timed flush is 20 s away";

  if (GetParam().byApi) {
    auto quit = testing::request(addr, "POST", "/api/quit", json, "{}");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 204);
  } else {
    kill(pid, SIGTERM);
  }
  EXPECT_EQ(waitFor(pid, 10s), 0) << fileText(dir / "stderr");
  pid = -1;

  const std::string bytes = fileText(data + "/watched.json");
  boost::system::error_code ec;
  auto saved = boost::json::parse(bytes, ec);
  ASSERT_FALSE(ec) << bytes;
  const auto& days = saved.at("profiles").at("").as_object();
  ASSERT_EQ(days.size(), 1u) << bytes;
  const auto& s = days.begin()->value().at("s").as_object();
  // Moving from position 0 to 1 must count as one second watched. to_number accepts the value
  // whether JSON stored it as an integer or as a double.
  EXPECT_EQ(s.at("movie:arrival:2016").to_number<double>(), 1) << bytes;
}

// The generator puts the case name into the test name, giving
// Both/WatchedAtQuit.TheHistoryIsOnDiskWhenTheProcessHasEnded/OverTheApi, so the two ways of
// quitting can be run and filtered apart.
INSTANTIATE_TEST_SUITE_P(Both, WatchedAtQuit,
                         ::testing::Values(QuitCase{"OverTheApi", true}, QuitCase{"OnSIGTERM", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vimbrel::app
