/*
 * Drives the autostart switch against real files in a temporary tree. The fixture points the XDG
 * variables and HOME into that tree, so a test starts without an entry and leaves the user's own
 * settings alone. Expected bytes come from entryFor, while readExecArgument undoes the escaping
 * independently, so an entry is checked both as written and as a launcher would read it. One test
 * hands the entry to gio and waits for the started program to report its arguments. The rest cover
 * removal, refused paths, the fallback to HOME and the clearing of older entries.
 */
#include "server/settings/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

using ::vimbrel::testing::readFile;

// Makes the folders above the file first.
void writeFile(const std::string& path, const std::string& bytes) {
  // The call below is fully qualified because a plain writeFile would name this function again and
  // recurse.
  fs::create_directories(fs::path(path).parent_path());
  ::vimbrel::testing::writeFile(path, bytes);
}

// Sorted, since directory_iterator promises no order. Comparing the whole listing also catches a
// stray file left beside the expected one.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary folder as XDG_CONFIG_HOME, XDG_DATA_HOME and HOME; the variables are put
// back afterwards.
class Autostart : public ::testing::Test {
 protected:
  // Only the variables are set here. The config, data and home folders do not exist yet, so the
  // code under test has to make what it needs.
  void SetUp() override {
    setVar("XDG_CONFIG_HOME", root_ + "/config");
    setVar("XDG_DATA_HOME", root_ + "/data");
    setVar("HOME", root_ + "/home");
  }
  void setVar(const std::string& name, const std::optional<std::string>& value) { env_.set(name, value); }
  std::string entryPath() const { return root_ + "/config/autostart/Vimbrel.desktop"; }

  ::vimbrel::testing::TempDir tmp_;
  // Initialised from tmp_, which therefore has to stay declared above it.
  std::string root_ = tmp_.path();
  ::vimbrel::testing::EnvGuard env_;
};

// Takes exec as it stands in the file, already quoted and escaped. The switch follows outside the
// quotes, as an argument of its own.
std::string entryFor(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vimbrel\n"
         "Exec=" + exec + " -no-browser\n"
         "X-GNOME-Autostart-enabled=true\n"
         "NoDisplay=false\n"
         "Terminal=false\n";
}

// How a launcher reads an Exec argument back: first the file's string escapes, then the
// quoting (a backslash takes the next character as it is), then %% as one %.
std::string readExecArgument(std::string_view text) {
  // First layer. A backslash before a letter without a meaning of its own yields that character,
  // so two backslashes become one; a lone one at the very end is kept.
  std::string unescaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      unescaped.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    } else {
      unescaped.push_back(text[i]);
    }
  }
  // The length is tested first so that a single quote mark cannot count as both the opening and
  // the closing one.
  EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << unescaped;
  std::string arg;
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    // Either branch steps over the first character of a pair and the push takes the second. For a
    // dollar sign the file holds \\$, the first layer leaves \$, and this one leaves $.
    if (unescaped[i] == '\\') ++i;
    else if (unescaped[i] == '%') ++i;
    arg.push_back(unescaped[i]);
  }
  return arg;
}

TEST_F(Autostart, OnWritesTheEntryWithTheProgramPathQuotedAndEscaped) {
  struct Case {
    std::string path;
    std::string exec;  // as the file holds it
  };
  // Two layers add up in the second column. Quoting puts a backslash before a double quote,
  // backtick, dollar sign or backslash, then the file's string escape doubles each backslash. A
  // dollar sign thus gains two backslashes, and one backslash in the path becomes four. A percent
  // sign is doubled; spaces and other shell characters stay as they are inside the quotes.
  const Case cases[] = {
      {"/opt/vimbrel/vimbrel", R"("/opt/vimbrel/vimbrel")"},
      {"/home/a b/My Apps/vimbrel", R"("/home/a b/My Apps/vimbrel")"},
      {R"(/x/say "hi"/vimbrel)", R"("/x/say \\"hi\\"/vimbrel")"},
      {"/x/$HOME/vimbrel", R"("/x/\\$HOME/vimbrel")"},
      {R"(/x/back\slash/vimbrel)", R"("/x/back\\\\slash/vimbrel")"},
      {"/x/`id`/vimbrel", R"("/x/\\`id\\`/vimbrel")"},
      {"/x/100%/vimbrel", R"("/x/100%%/vimbrel")"},
      {"/x/it's; a & b | <c> *?#()~/vimbrel", R"("/x/it's; a & b | <c> *?#()~/vimbrel")"},
      {"/x/\xc3\xbcnic\xc3\xb6" "de/vimbrel", "\"/x/\xc3\xbcnic\xc3\xb6" "de/vimbrel\""},
      {R"(/all "of` $them\ here/vimbrel)", R"("/all \\"of\\` \\$them\\\\ here/vimbrel")"},
  };
  // Under this mask a file merely created with 0644 would end up as 0600, and the mode check below
  // would fail.
  const mode_t oldMask = ::umask(077);  // the entry's mode is set, not left to the umask
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto set = setAutostart(true, c.path);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(readFile(entryPath()), entryFor(c.exec));
    // Reads the table's own text back, so a mistake in a hand-written expectation shows up too.
    EXPECT_EQ(readExecArgument(c.exec), c.path);
    struct stat st{};
    ASSERT_EQ(::stat(entryPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Nothing but the entry may remain, such as a temporary file from the write.
    EXPECT_EQ(listDir(root_ + "/config/autostart"), std::vector<std::string>{"Vimbrel.desktop"});
    EXPECT_TRUE(autostartPresent());
  }
  ::umask(oldMask);
}

// GLib's desktop-entry reader, as the session's autostart uses it, finds the program
// again through a path full of what the escaping must get right. (A "%" is left out: GLib
// looks the program up before it turns "%%" back into "%".)
TEST_F(Autostart, GLibLaunchesTheEntryAsWritten) {
  if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio is not installed";
  const std::string folder = root_ + R"(/we "ird" $HOME `id` back\slash; a&b)";
  const std::string program = folder + "/vimbrel";
  const std::string out = root_ + "/launched";
  // The script reports its own path, the number of arguments and the first argument, one per line.
  // It writes to a second name and renames, so the polling below cannot read a half-written
  // report.
  writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$1\" > " + out + ".tmp\nmv " + out + ".tmp " + out + "\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_TRUE(setAutostart(true, program));
  ASSERT_EQ(std::system(("/usr/bin/gio launch " + entryPath() + " >/dev/null 2>&1").c_str()), 0);
  std::optional<std::string> got;
  // The program may still be running when gio returns. This waits 1000 times 10 ms, about ten
  // seconds, and stops at the first successful read; if none comes, got stays empty and the
  // comparison fails.
  for (int i = 0; i < 1000 && !(got = readFile(out)); ++i) ::usleep(10'000);
  // A count of 1 shows that the path, with its spaces and quotes, was not split into further
  // arguments.
  EXPECT_EQ(got, program + "\n1\n-no-browser\n");
}

TEST_F(Autostart, OffRemovesTheEntryAndAMissingOneIsFine) {
  EXPECT_FALSE(autostartPresent());
  // Here not even the autostart folder exists, and switching off still succeeds.
  ASSERT_TRUE(setAutostart(false, "/opt/vimbrel/vimbrel"));
  ASSERT_TRUE(setAutostart(true, "/opt/vimbrel/vimbrel"));
  EXPECT_TRUE(autostartPresent());
  ASSERT_TRUE(setAutostart(false, "/opt/vimbrel/vimbrel"));
  EXPECT_FALSE(autostartPresent());
  EXPECT_FALSE(fs::exists(entryPath()));
  ASSERT_TRUE(setAutostart(false, "/opt/vimbrel/vimbrel"));
}

TEST_F(Autostart, PathsAnEntryCannotHoldAreRefused) {
  // The last string is given a length because a plain literal would end at its NUL byte and become
  // an ordinary path.
  for (const auto& path : {std::string("/x/line\nbreak/vimbrel"), std::string("/x/tab\there"),
                                 std::string("/x/\xff\xfe/vimbrel"), std::string("/x/nul\0byte", 10)}) {
    SCOPED_TRACE(path);
    auto set = setAutostart(true, path);
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().message().starts_with("autostart: ")) << set.error().message();
    // A refusal must come before anything is written.
    EXPECT_FALSE(autostartPresent());
  }
}

TEST_F(Autostart, FollowsHomeWhenXdgConfigHomeIsUnsetOrRelative) {
  // A relative value is treated like an unset one: both lead to .config below HOME.
  for (const auto& xdg : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    setVar("XDG_CONFIG_HOME", xdg);
    auto path = autostartPath();
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, root_ + "/home/.config/autostart/Vimbrel.desktop");
    ASSERT_TRUE(setAutostart(true, "/opt/vimbrel/vimbrel"));
    EXPECT_EQ(readFile(*path), entryFor(R"("/opt/vimbrel/vimbrel")"));
    // Switching off accepts an empty program path. It also clears the entry, so the next round has
    // to write it anew.
    ASSERT_TRUE(setAutostart(false, ""));
  }
  setVar("XDG_CONFIG_HOME", std::nullopt);
  setVar("HOME", std::nullopt);
  auto set = setAutostart(true, "/opt/vimbrel/vimbrel");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "autostart: neither $XDG_CONFIG_HOME nor $HOME are defined");
  // With no folder to look in, the question is answered with no instead of an error.
  EXPECT_FALSE(autostartPresent());
}

TEST_F(Autostart, AFolderInTheWayIsAnErrorNotACrash) {
  // Takes the folder's name with a plain file, so the folder cannot be made. The file must survive
  // the failed attempt unchanged.
  writeFile(root_ + "/config/autostart", "a file where the folder belongs");
  auto set = setAutostart(true, "/opt/vimbrel/vimbrel");
  ASSERT_FALSE(set);
  EXPECT_EQ(readFile(root_ + "/config/autostart"), "a file where the folder belongs");
}

TEST_F(Autostart, AnEntryReplacesTheEarlierOneWhole) {
  // The longer path comes first: writing over it in place without cutting the file would leave its
  // tail behind the shorter entry.
  ASSERT_TRUE(setAutostart(true, "/a/much/longer/path/than/the/next/one/vimbrel"));
  ASSERT_TRUE(setAutostart(true, "/b/vimbrel"));
  EXPECT_EQ(readFile(entryPath()), entryFor(R"("/b/vimbrel")"));
}

TEST_F(Autostart, LegacyEntriesGoAndOursStays) {
  removeLegacyEntries();  // nothing there: nothing happens
  writeFile(root_ + "/config/autostart/Dovrik.desktop", "[Desktop Entry]\n");
  writeFile(root_ + "/data/applications/Dovrik.desktop", "[Desktop Entry]\n");
  // This name differs from the older ones and must survive, as must the entry written next.
  writeFile(root_ + "/data/applications/vimbrel.desktop", "[Desktop Entry]\n");
  ASSERT_TRUE(setAutostart(true, "/opt/vimbrel/vimbrel"));
  removeLegacyEntries();
  EXPECT_EQ(listDir(root_ + "/config/autostart"), std::vector<std::string>{"Vimbrel.desktop"});
  EXPECT_EQ(listDir(root_ + "/data/applications"), std::vector<std::string>{"vimbrel.desktop"});
}

}  // namespace
}  // namespace vimbrel::server
