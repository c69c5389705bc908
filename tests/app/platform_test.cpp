/*
 * Checks the lookup of the user's folders, the path of the running program and the launch of a
 * browser. The lookups depend on environment variables, so their tests set these through an
 * EnvGuard and compare the result or the error text. The launch tests name a program in
 * VIMBREL_BROWSER: either a shell script that records what it was given, or a path where nothing
 * exists. The script's output is polled for, since it need not be there when openBrowser returns.
 */
#include "app/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "app/app_testing.h"

namespace vimbrel::app {
namespace {

using apptest::EnvGuard;
using apptest::LogCapture;
using apptest::TempDir;

struct XdgCase {
  std::optional<std::string> xdg;   // the XDG variable
  std::optional<std::string> home;  // $HOME
  std::string want;                 // "" when an error is wanted
};

TEST(Platform, UserFoldersFollowTheXdgRules) {
  struct Folder {
    const char* variable;
    Result<std::string> (*lookup)();
    std::string underHome;
  };
  const Folder folders[] = {{"XDG_CONFIG_HOME", userConfigDir, "/.config"},
                            {"XDG_DATA_HOME", userDataDir, "/.local/share"}};
  for (const auto& folder : folders) {
    // Built inside the loop because the wanted path depends on the folder: a relative value with
    // HOME=/h gives /h/.config in the first round and /h/.local/share in the second. An empty HOME
    // counts as unset, so the last row wants the error.
    const XdgCase cases[] = {
        {"/x/conf", "/h", "/x/conf"},
        {"/x/conf", std::nullopt, "/x/conf"},
        {"relative/conf", "/h", "/h" + folder.underHome},  // relative values are ignored
        {"", "/h", "/h" + folder.underHome},
        {std::nullopt, "/home/a b", "/home/a b" + folder.underHome},
        {std::nullopt, std::nullopt, ""},
        {"relative/conf", std::nullopt, ""},
        {std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(folder.variable) + "=" + c.xdg.value_or("(unset)") + " HOME=" + c.home.value_or("(unset)"));
      EnvGuard env;
      env.set(folder.variable, c.xdg);
      env.set("HOME", c.home);
      auto got = folder.lookup();
      if (c.want.empty()) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), std::string("neither $") + folder.variable + " nor $HOME are defined");
      } else {
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, c.want);
      }
    }
  }
}

TEST(Platform, HomeDirIsHomeOrEmpty) {
  EnvGuard env;
  env.set("HOME", "/home/someone");
  EXPECT_EQ(homeDir(), "/home/someone");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(homeDir(), "");
}

TEST(Platform, ExecutablePathIsThisTestProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_TRUE(path->starts_with("/")) << *path;
  // Ties the test to a binary called app_tests; renaming the build target breaks this line.
  EXPECT_TRUE(path->ends_with("/app_tests")) << *path;
}

// A browser stand-in that writes what it was given: the number of arguments, then each
// argument ending in a NUL, then its standard input and whether it got the descriptor the
// test left open without close-on-exec.
class FakeBrowser {
 public:
  explicit FakeBrowser(const TempDir& dir) : script_(dir / "browser"), out_(dir / "browser.out") {
    // The output is written under a temporary name and then renamed, so a poll that sees
    // browser.out sees all of it. The script is started by its path, which makes "$0.out" the same
    // file as out_.
    apptest::writeFile(script_,
                       "#!/bin/sh\n"
                       "if [ -e /proc/self/fd/77 ]; then leak=leaked; else leak=clean; fi\n"
                       "{\n"
                       "  printf '%s\\n' \"$#\"\n"
                       "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n"
                       "  printf '%s\\n' \"$(readlink /proc/self/fd/0)\" \"$leak\"\n"
                       "} > \"$0.tmp\"\n"
                       "mv \"$0.tmp\" \"$0.out\"\n",
                       0755);
  }
  const std::string& script() const { return script_; }
  // What one run wrote, once it has finished.
  std::optional<std::string> awaitRun() {
    if (!apptest::waitFor([&] { return apptest::exists(out_); })) return std::nullopt;
    // Read and then removed, so that the next call waits for its own run instead of finding this
    // output again.
    auto got = apptest::readFile(out_);
    ::unlink(out_.c_str());
    return got;
  }

 private:
  std::string script_, out_;
};

TEST(Platform, OpenBrowserPassesTheAddressAsOneArgumentWithoutAShell) {
  TempDir dir;
  FakeBrowser browser(dir);
  EnvGuard env;
  env.set("VIMBREL_BROWSER", browser.script());
  apptest::PipeOnStdin stdinPipe;
  // A descriptor a careless library left inheritable: the browser must not get it.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // 77 is the number the script looks for. dup2 leaves close-on-exec off on the copy, so the
  // descriptor would survive into the browser unless the launch closes it.
  ASSERT_EQ(::dup2(leaked, 77), 77);
  ::close(leaked);

  // Appears only if a shell evaluates one of the two touch commands in the second address.
  const std::string pwned = dir / "pwned";
  const std::string addresses[] = {
      "http://127.0.0.1:8686",
      "http://127.0.0.1:8686/a b?x=\"q\"&y='s';z=$(touch " + pwned + ")`touch " + pwned + "`|> <",
      "-not-an-option",
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    openBrowser(address);
    auto got = browser.awaitRun();
    ASSERT_TRUE(got) << "the browser stand-in did not run";
    // The NUL is added as a separate string because one inside a literal would cut the text short
    // there. An inherited standard input would show up as a pipe instead of /dev/null.
    EXPECT_EQ(*got, "1\n" + address + std::string(1, '\0') + "/dev/null\nclean\n");
  }
  ::close(77);
  EXPECT_FALSE(apptest::exists(pwned)) << "a shell saw the address";
  // An ended child may stay a zombie for a moment before it is reaped, so only one that outlasts
  // the polling fails the test.
  EXPECT_TRUE(apptest::waitFor([] { return apptest::zombieChildren().empty(); })) << "the browser was not reaped";
}

TEST(Platform, OpenBrowserLogsWhenTheProgramCannotStart) {
  TempDir dir;
  EnvGuard env;
  env.set("VIMBREL_BROWSER", dir / "no-such-browser");
  LogCapture logs;
  openBrowser("http://127.0.0.1:8686");
  // Read without waiting: the failure has to be logged by the time openBrowser returns.
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("open browser: ")) << lines[0];
  EXPECT_NE(lines[0].find("no-such-browser"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("No such file or directory"), std::string::npos) << lines[0];
  EXPECT_TRUE(apptest::zombieChildren().empty());
}

}  // namespace
}  // namespace vimbrel::app
