// The program's life, end to end: the built binary runs as a child process with its own
// data folder and port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/startup.h"
#include "http/server.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vimbrel::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ::vimbrel::testing::fileText;
using ::vimbrel::testing::freePort;

// How long a child that is expected to end may take: a bound that only catches a hang
// (a sanitized build on a busy machine takes seconds to start and to quit).
constexpr std::chrono::milliseconds kEnds = ::vimbrel::testing::kHangBound;

struct Child {
  pid_t pid = -1;
  fs::path errFile;
  std::string err() const { return fileText(errFile); }
  // The exit code, or -1 when it did not end within the time.
  int wait(std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // A home of its own: the user folders, the autostart entry and the like stay here.
    home = dir / "home";
    fs::create_directories(home);
  }

  Child start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    Child c;
    static int n = 0;
    c.errFile = dir / ("stderr" + std::to_string(++n));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, c.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> all = {VIMBREL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "VIMBREL_BROWSER=/bin/true",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    // A variable the test gives replaces the default of that name (the first one counts).
    for (const auto& e : env) {
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(envs, [&](const std::string& d) { return d.starts_with(name); });
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return c;
  }

  // Waits until the server answers on the port.
  bool up(int port, std::chrono::milliseconds within = kEnds) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      if (testing::request("127.0.0.1:" + std::to_string(port), "GET", "/api/addresses")) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string addr(int port) const { return "127.0.0.1:" + std::to_string(port); }

  testing::TempDir tmp;
  fs::path dir = tmp.path();
  fs::path home;
};

TEST(StartupOptions, MediaSplitsAtSemicolonsAndTrims) {
  EXPECT_EQ(splitMedia(" /m/Films ;; /m/Series  "), (std::vector<std::string>{"/m/Films", "/m/Series"}));
  EXPECT_EQ(splitMedia(";"), std::vector<std::string>{});
  EXPECT_EQ(splitMedia("/a b/c"), std::vector<std::string>{"/a b/c"});
}

TEST_F(Startup, OptionsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage;
  };
  const Case cases[] = {
      {{"-nope"}, 2, true},
      {{"-addr"}, 2, true},
      {{"-no-tray=maybe"}, 2, true},
      {{"-h"}, 0, true},
      {{"-help"}, 0, true},
      {{"--help"}, 0, true},
  };
  for (const auto& c : cases) {
    Child child = start(c.args);
    EXPECT_EQ(child.wait(kEnds), c.code) << c.args[0];
    std::string err = child.err();
    EXPECT_EQ(err.find("Usage of") != std::string::npos, c.usage) << err;
    EXPECT_NE(err.find("address for this computer's own browser (network access is a setting in the app)"),
              std::string::npos);
  }
  // A run mode counts only as the exact first argument: later it is an unknown option.
  Child notMode = start({"-no-browser", "-forget-gone"});
  EXPECT_EQ(notMode.wait(kEnds), 2);
  EXPECT_NE(notMode.err().find("Usage of"), std::string::npos) << notMode.err();
  EXPECT_EQ(notMode.err().find("not available"), std::string::npos) << notMode.err();
}

// forget-gone is not built yet: whatever it is given, it says so and fails, and it
// touches no data folder.
TEST_F(Startup, ForgetGoneSaysItIsNotAvailableAndFails) {
  fs::path data = dir / "data";
  fs::create_directories(data);
  std::ofstream(data / "recaps.json") << R"({"Gone Show season 1 recap":[]})";
  const std::vector<std::string> runs[] = {
      {"-forget-gone"},
      {"-forget-gone", "-data", data.string()},
      {"-forget-gone", "-data", data.string(), "-dry"},
      {"-forget-gone", "-nope"},
  };
  for (const auto& args : runs) {
    Child c = start(args);
    EXPECT_EQ(c.wait(kEnds), 2) << args.size();
    EXPECT_NE(c.err().find("-forget-gone is not available in this version; nothing was pruned"), std::string::npos)
        << c.err();
  }
  EXPECT_EQ(fileText(data / "recaps.json"), R"({"Gone Show season 1 recap":[]})");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"recaps.json"});
}

TEST_F(Startup, RunsQuitsOverTheApiAndRotatesItsLog) {
  int port = freePort();
  fs::path data = dir / "data";
  for (int run = 0; run < 2; ++run) {
    Child c = start({"-addr", addr(port), "-data", data, "-no-browser", "-no-tray"});
    ASSERT_TRUE(up(port)) << c.err();
    EXPECT_NE(fileText(data / "vimbrel.log").find("Vimbrel is running at http://" + addr(port)), std::string::npos);
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const char* cache : {"thumbs", "subs", "frames", "art", "fp", "dlsubs"}) EXPECT_TRUE(fs::is_directory(data / cache));
    auto quit = testing::request(addr(port), "POST", "/api/quit", "Content-Type: application/json\r\n", "{}");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 204);
    EXPECT_EQ(c.wait(kEnds), 0);
    EXPECT_NE(fileText(data / "vimbrel.log").find("quit requested from Settings"), std::string::npos);
  }
  // The second run moved the first run's log aside.
  EXPECT_NE(fileText(data / "vimbrel.previous.log").find("quit requested from Settings"), std::string::npos);
}

TEST_F(Startup, QuitRefusesCallersThatAreNotOurPage) {
  int port = freePort();
  Child c = start({"-addr", addr(port), "-data", dir / "data", "-no-browser", "-no-tray"});
  ASSERT_TRUE(up(port));
  auto foreign = testing::request(addr(port), "POST", "/api/quit",
                                  "Content-Type: application/json\r\nOrigin: http://evil.example\r\n", "{}");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(foreign->body, "not available from another site\n");
  auto proxied = testing::request(addr(port), "POST", "/api/quit",
                                  "Content-Type: application/json\r\nX-Forwarded-For: 1.2.3.4\r\n", "{}");
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->body, "settings can only be changed on the server computer\n");
  EXPECT_EQ(c.wait(300ms), -1);  // still running
  kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(kEnds), 0);
  EXPECT_NE(fileText(dir / "data" / "vimbrel.log").find("quit on SIGTERM"), std::string::npos);
}

TEST_F(Startup, ASecondStartHandsOverAndTouchesNothing) {
  int port = freePort();
  Child first = start({"-addr", addr(port), "-data", dir / "data", "-no-browser", "-no-tray"});
  ASSERT_TRUE(up(port));
  // Same address: the bind fails, the running copy answers, exit 0, and the second
  // copy's data folder is never made (a copy that got past the bind would have made it).
  Child same = start({"-addr", addr(port), "-data", dir / "other", "-no-tray"});
  EXPECT_EQ(same.wait(kEnds), 0);
  EXPECT_FALSE(fs::exists(dir / "other"));
  // Same data folder on another address: it waits for the lock, then gives up.
  int other = freePort();
  Child sameData = start({"-addr", addr(other), "-data", dir / "data", "-no-browser", "-no-tray"});
  EXPECT_EQ(sameData.wait(kEnds), 0);
  EXPECT_NE(sameData.err().find("Vimbrel is already running on this data folder"), std::string::npos);
  EXPECT_EQ(first.wait(100ms), -1);
}

// A lock that cannot be taken for another reason than another copy holding it: no
// start, since two copies on one folder would write over each other's files.
TEST_F(Startup, ALockThatCannotBeTakenStopsTheStart) {
  fs::path data = dir / "data";
  fs::create_directories(data / "vimbrel.lock" / "inside");  // the lock file cannot be opened
  int port = freePort();
  Child c = start({"-addr", addr(port), "-data", data, "-no-browser", "-no-tray"});
  EXPECT_EQ(c.wait(kEnds), 1) << c.err();
  const std::string err = c.err();
  EXPECT_NE(err.find("data folder lock: open " + (data / "vimbrel.lock").string() + ": Is a directory"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Vimbrel does not start without it"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(data / "vimbrel.log"));
  EXPECT_FALSE(testing::request(addr(port), "GET", "/api/addresses"));
}

// A config.json that cannot be read: moved aside, and the server starts with access
// from the home network off (the file's own "lan" and "pairing" are not known).
TEST_F(Startup, AnUnreadableConfigurationStartsWithHomeNetworkAccessOff) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* logged;  // the log line that tells of it
  } cases[] = {
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); },
       "config.json is a folder; it was moved aside as config.json.unreadable"},
      {"bytes that are not JSON", [](const fs::path& f) { std::ofstream(f) << "{\"lan\":true,\"pairing\":fa\xff"; },
       "config.json cannot be read; a copy was kept as config.json.unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path data = dir / c.what;
    fs::create_directories(data);
    c.make(data / "config.json");
    int port = freePort();
    Child child = start({"-addr", addr(port), "-data", data, "-no-browser", "-no-tray"});
    ASSERT_TRUE(up(port)) << child.err();
    auto cfg = testing::request(addr(port), "GET", "/api/config");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->status, 200) << cfg->body;
    EXPECT_NE(cfg->body.find("\"lan\":false"), std::string::npos) << cfg->body;
    EXPECT_TRUE(fs::exists(data / "config.json.unreadable"));
    // Read before the log file is open: the line is on standard error.
    EXPECT_NE(child.err().find(c.logged), std::string::npos) << child.err();
    kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait(kEnds), 0);
  }
}

TEST_F(Startup, WaitsForItsPredecessorOnlyWhenStartingAgain) {
  int port = freePort();
  {
    // Something that holds the port and does not speak HTTP.
    auto holder = http::Listener::bind(addr(port));
    ASSERT_TRUE(holder);
    Child plain = start({"-addr", addr(port), "-data", dir / "a", "-no-browser", "-no-tray"});
    // The probe of a holder that never answers takes its whole 5 s; the wait only bounds a hang.
    EXPECT_EQ(plain.wait(kEnds), 1);
    EXPECT_NE(plain.err().find("bind"), std::string::npos) << plain.err();
  }
  auto holder = std::make_unique<http::Listener>(*http::Listener::bind(addr(port)));
  Child again = start({"-addr", addr(port), "-data", dir / "b", "-no-browser", "-no-tray"},
                      {"VIMBREL_STARTING_AGAIN=1"});
  std::this_thread::sleep_for(3s);
  holder.reset();
  ASSERT_TRUE(up(port)) << again.err();
  kill(again.pid, SIGTERM);
  EXPECT_EQ(again.wait(kEnds), 0);
}

TEST_F(Startup, FailsClearlyOnADataFolderItCannotUse) {
  struct Case {
    std::string what;
    std::function<fs::path()> make;
  };
  const Case cases[] = {
      {"data folder is a file", [&] {
         std::ofstream(dir / "file") << "x";
         return dir / "file";
       }},
      {"a cache folder is a file", [&] {
         fs::create_directories(dir / "d2");
         std::ofstream(dir / "d2" / "thumbs") << "x";
         return dir / "d2";
       }},
  };
  for (const auto& c : cases) {
    fs::path data = c.make();
    Child child = start({"-addr", addr(freePort()), "-data", data, "-no-browser", "-no-tray"});
    EXPECT_EQ(child.wait(kEnds), 1) << c.what << ": " << child.err();
  }
  // A media folder that holds the data folder.
  fs::create_directories(dir / "media");
  Child inside = start({"-addr", addr(freePort()), "-data", dir / "media" / "data", "-media", dir / "media",
                        "-no-browser", "-no-tray"});
  EXPECT_EQ(inside.wait(kEnds), 1);
  EXPECT_NE(inside.err().find("contains Vimbrel's data folder and cannot be a media folder"), std::string::npos);
}

TEST_F(Startup, BuildsItsStoresAndCountsFoldersThatAreNotThere) {
  int port = freePort();
  fs::path data = dir / "data";
  fs::create_directories(data / "hls" / "run1");
  std::ofstream(data / "hls" / "run1" / "seg0.ts") << "x";
  std::ofstream(data / "config.json") << R"({"mediaDirs":["/nonexistent/a","/nonexistent/b"],"privateDirs":["/nonexistent/c"]})";
  Child c = start({"-addr", addr(port), "-data", data, "-no-browser", "-no-tray"});
  ASSERT_TRUE(up(port)) << c.err();
  EXPECT_FALSE(fs::exists(data / "hls"));  // left by a crashed run: gone
  EXPECT_NE(fileText(data / "vimbrel.log")
                .find("3 of the folders are not reachable now (a disk that is off?): they are skipped until they are back"),
            std::string::npos);
  kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(kEnds), 0);
}

// Once the tools are found, a task of its own chooses the video encoder and logs it: with
// an FFmpeg on which no hardware encoder works (a stand-in that fails every run), that is
// libx264.
TEST_F(Startup, ChoosesTheVideoEncoderOnceTheToolsAreThere) {
  const fs::path tools = dir / "tools";
  fs::create_directories(tools);
  std::ofstream(tools / "ffmpeg") << "#!/bin/sh\necho \"no such encoder\" >&2\nexit 1\n";
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  int port = freePort();
  fs::path data = dir / "data";
  Child c = start({"-addr", addr(port), "-data", data, "-no-browser", "-no-tray"},
                  {"PATH=" + tools.string() + ":/usr/bin:/bin"});
  ASSERT_TRUE(up(port)) << c.err();
  // The bound only catches a choice that never comes.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (fileText(data / "vimbrel.log").find("video encoder: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(fileText(data / "vimbrel.log").find("video encoder: libx264\n"), std::string::npos)
      << fileText(data / "vimbrel.log");
  kill(c.pid, SIGTERM);
  EXPECT_EQ(c.wait(kEnds), 0);
}

// As a user who may not write where the data folder should be: a clear failure, exit 1,
// and nothing is left half made.
TEST_F(Startup, AnUnwritableDataFolderFailsCleanly) {
  if (geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  fs::path parent = dir / "locked";
  fs::create_directories(parent);
  fs::permissions(parent, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  std::string bin = VIMBREL_BINARY;  // in the build folder, readable and runnable by everyone
  pid_t pid;
  std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", bin,
                                   "-addr", addr(freePort()), "-data", (parent / "data").string(), "-no-browser",
                                   "-no-tray"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::path err = dir / "nobody.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char env0[] = "HOME=/nonexistent";
  char env1[] = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";
  char* envp[] = {env0, env1, nullptr};
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << fileText(err);
  EXPECT_NE(fileText(err).find("Permission denied"), std::string::npos) << fileText(err);
  EXPECT_FALSE(fs::exists(parent / "data"));
}

}  // namespace
}  // namespace vimbrel::app
