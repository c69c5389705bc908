/*
 * Checks how config.json is written and read, and the folder rules that go with it. The exact file
 * form is fixed first against two literal texts; later tests then compare configurations through
 * configFileBytes. The flags fresh and keepFile are not part of those bytes, so they are checked
 * on their own. Loading is tried with good, partly wrong, broken and unreadable files, with the
 * log captured to see what was reported and the file system inspected for what was set aside. The
 * folder functions are run over tables of paths, on real folders where links or the working folder
 * matter.
 */
#include "server/settings/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "log/log.h"
#include "support/environment.h"
#include "support/aside.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;

using ::vimbrel::testing::TempDir;

// The assertion leaves only this helper: a failed write marks the test as failed, but the caller
// carries on.
void writeFile(const std::string& path, std::string_view bytes) {
  ASSERT_TRUE(::vimbrel::testing::writeFile(path, bytes)) << path;
}

using ::vimbrel::testing::readFile;

// The mask drops the file type and keeps the permission bits. A file that cannot be examined gives
// 0, which matches no mode expected here.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Collects the log lines written while it lives.
class LogCapture {
 public:
  // The sink holds a pointer to this object and appends to lines_, so lines_ is declared before
  // id_ and is ready before the sink is added. Each line is copied because a string_view does not
  // own its text.
  LogCapture() : id_(log::addSink([this](std::string_view line) { lines_.emplace_back(line); })) {}
  // Runs before the members are destroyed, so no log line can reach a list that is gone.
  ~LogCapture() { log::removeSink(id_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  int id_;
};

// These seven keys are written even at their defaults. A null mediaDirs means never chosen, and
// there is no line break after the closing brace.
const std::string kDefaultFile =
    "{\n"
    "  \"mediaDirs\": null,\n"
    "  \"tmdbKey\": \"\",\n"
    "  \"lan\": false,\n"
    "  \"youtubeKey\": \"\",\n"
    "  \"pairing\": false,\n"
    "  \"remote\": false,\n"
    "  \"backup\": {}\n"
    "}";

// Gives each stored field a value other than its default, so that a field forgotten in writing or
// reading shows up as a difference.
Config fullConfig() {
  Config c;
  c.MediaDirs = std::vector<std::string>{"/m/Films", "/m/Series"};
  c.PrivateDirs = {"/m/Private"};
  c.TMDBKey = "tk";
  c.LAN = true;
  c.YouTubeKey = "yk";
  c.Pairing = true;
  c.Remote = true;
  c.backup = {"week", "/b"};
  c.NoAutoUpdate = true;
  c.NoLookup = true;
  c.NoLookupDirs = {"/m/Series"};
  c.Setup = SetupState{true, true, 3, 1765000000};
  return c;
}

// Shows the place of the keys that the default file omits: privateDirs comes second, and the rest
// follow backup.
const std::string kFullFile =
    "{\n"
    "  \"mediaDirs\": [\n"
    "    \"/m/Films\",\n"
    "    \"/m/Series\"\n"
    "  ],\n"
    "  \"privateDirs\": [\n"
    "    \"/m/Private\"\n"
    "  ],\n"
    "  \"tmdbKey\": \"tk\",\n"
    "  \"lan\": true,\n"
    "  \"youtubeKey\": \"yk\",\n"
    "  \"pairing\": true,\n"
    "  \"remote\": true,\n"
    "  \"backup\": {\n"
    "    \"every\": \"week\",\n"
    "    \"dir\": \"/b\"\n"
    "  },\n"
    "  \"noAutoUpdate\": true,\n"
    "  \"noLookup\": true,\n"
    "  \"noLookupDirs\": [\n"
    "    \"/m/Series\"\n"
    "  ],\n"
    "  \"setup\": {\n"
    "    \"done\": true,\n"
    "    \"skipped\": true,\n"
    "    \"step\": 3,\n"
    "    \"at\": 1765000000\n"
    "  }\n"
    "}";

// The default file with one line replaced, for cases that differ from it in one key.
std::string defaultFileWith(const std::string& from, const std::string& to) {
  std::string s = kDefaultFile;
  const auto at = s.find(from);
  // A misspelt search text must stop the run; otherwise a case would silently be compared with the
  // unchanged default file.
  if (at == std::string::npos) std::abort();
  return s.replace(at, from.size(), to);
}

TEST(ConfigFile, WritesTheExactFileForm) {
  Config emptyLists;
  // Set but empty differs from never set: the first is written as [] and the second as null.
  emptyLists.MediaDirs = std::vector<std::string>{};
  Config freshOnly;
  freshOnly.fresh = true;
  Config backupEvery;
  backupEvery.backup.every = "day";
  Config backupDir;
  backupDir.backup.dir = "/b";
  Config setupNotDone;
  // The block is present though its values are all defaults. It is written with done alone, while
  // skipped, step and at are left out when false or zero.
  setupNotDone.Setup = SetupState{};
  Config setupStep;
  setupStep.Setup = SetupState{false, false, 2, 0};
  Config markup;
  markup.TMDBKey = "<a&b>";

  const struct {
    const char* name;
    Config config;
    std::string want;
  } cases[] = {
      {"defaults", Config{}, kDefaultFile},
      {"fresh is never stored", freshOnly, kDefaultFile},
      {"every field", fullConfig(), kFullFile},
      {"media folders set but empty", emptyLists, defaultFileWith("\"mediaDirs\": null", "\"mediaDirs\": []")},
      {"backup with only every", backupEvery,
       defaultFileWith("\"backup\": {}", "\"backup\": {\n    \"every\": \"day\"\n  }")},
      {"backup with only dir", backupDir, defaultFileWith("\"backup\": {}", "\"backup\": {\n    \"dir\": \"/b\"\n  }")},
      {"setup block not done", setupNotDone,
       defaultFileWith("\"backup\": {}", "\"backup\": {},\n  \"setup\": {\n    \"done\": false\n  }")},
      {"setup block with a step", setupStep,
       defaultFileWith("\"backup\": {}",
                       "\"backup\": {},\n  \"setup\": {\n    \"done\": false,\n    \"step\": 2\n  }")},
      {"markup characters escaped", markup,
       defaultFileWith("\"tmdbKey\": \"\"", "\"tmdbKey\": \"\\u003ca\\u0026b\\u003e\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configFileBytes(c.config), c.want);
  }
}

TEST(ConfigFile, SaveWritesTheBytesWithMode0600) {
  TempDir dir;
  const std::string path = dir / "config.json";
  writeFile(path, "old");
  // The old file is readable by everyone, so the check below shows that saving narrows the mode
  // instead of taking it over.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  ASSERT_TRUE(saveConfig(path, fullConfig()).has_value());
  EXPECT_EQ(readFile(path), kFullFile);
  EXPECT_EQ(modeOf(path), 0600u);

  // A file that did not exist before must get the same narrow mode.
  const std::string fresh = dir / "new.json";
  ASSERT_TRUE(saveConfig(fresh, Config{}).has_value());
  EXPECT_EQ(readFile(fresh), kDefaultFile);
  EXPECT_EQ(modeOf(fresh), 0600u);
}

TEST(ConfigFile, SaveIntoAMissingFolderFails) {
  TempDir dir;
  // Saving reports the missing folder as an error and does not create it.
  EXPECT_FALSE(saveConfig(dir / "absent/config.json", Config{}).has_value());
}

TEST(ConfigLoad, ReadsWhatItCanAndKeepsDefaultsForTheRest) {
  Config withMedia;
  withMedia.MediaDirs = std::vector<std::string>{"/m"};
  withMedia.Remote = true;
  Config emptyMedia;
  emptyMedia.MediaDirs = std::vector<std::string>{};
  Config remoteOnly;
  remoteOnly.Remote = true;
  Config lanOn;
  lanOn.LAN = true;
  Config replaced;
  // The three bytes in the middle are U+FFFD, the replacement character, which stands where the
  // file holds the invalid byte FF.
  replaced.TMDBKey = "a\xEF\xBF\xBDz";
  Config setupDone;
  setupDone.Setup = SetupState{true, false, 0, 0};
  Config keysAndLan;
  keysAndLan.TMDBKey = "t";
  keysAndLan.Pairing = true;
  Config privateOnly;
  privateOnly.PrivateDirs = {"/p"};

  // Lists and blocks are taken whole or not at all. One bad element drops all of mediaDirs, and a
  // bad dir also costs the valid every beside it. A setup block with a bad step is left unset,
  // even though its done was readable. The out-of-range step, 10000000000, does not fit in 32
  // bits.
  const struct {
    const char* name;
    std::string file;
    Config want;
  } cases[] = {
      {"every key", kFullFile, fullConfig()},
      {"empty file", "", Config{}},
      {"white space only", " \n\t\r\n ", Config{}},
      {"empty object", "{}", Config{}},
      {"media folders null", R"({"mediaDirs": null})", Config{}},
      {"media folders empty", R"({"mediaDirs": []})", emptyMedia},
      {"compact form", R"({"mediaDirs":["/m"],"remote":true})", withMedia},
      {"every value null",
       R"({"mediaDirs":null,"privateDirs":null,"tmdbKey":null,"lan":null,"youtubeKey":null,"pairing":null,)"
       R"("remote":null,"backup":null,"noAutoUpdate":null,"noLookup":null,"noLookupDirs":null,"setup":null})",
       Config{}},
      // A wrong type costs its own field only.
      {"lan as a text", R"({"lan": "yes", "remote": true})", remoteOnly},
      {"media folders as a text", R"({"mediaDirs": "/m", "remote": true})", remoteOnly},
      {"media folders with a number", R"({"mediaDirs": [1], "remote": true})", remoteOnly},
      {"media folders with one bad element", R"({"mediaDirs": ["/m", 2], "remote": true})", remoteOnly},
      {"private folders as an object", R"({"privateDirs": {"a": "/p"}, "remote": true})", remoteOnly},
      {"backup as a list", R"({"backup": [], "remote": true})", remoteOnly},
      {"backup with one bad key", R"({"backup": {"every": "day", "dir": 5}, "remote": true})", remoteOnly},
      {"setup as a number", R"({"setup": 5, "remote": true})", remoteOnly},
      {"setup step not whole", R"({"setup": {"done": true, "step": 2.5}, "remote": true})", remoteOnly},
      {"setup step out of range", R"({"setup": {"done": true, "step": 10000000000}, "remote": true})", remoteOnly},
      {"setup done as a number", R"({"setup": {"done": 1}, "remote": true})", remoteOnly},
      {"a key before and after a bad one", R"({"tmdbKey": "t", "lan": 1, "pairing": true})", keysAndLan},
      {"key of a field that is not stored", R"({"fresh": true, "remote": true})", remoteOnly},
      {"unknown keys", R"({"version": 3, "extra": {"deep": [1, {}]}, "privateDirs": ["/p"]})", privateOnly},
      {"repeated key keeps the last", R"({"lan": false, "lan": true})", lanOn},
      {"setup block with only done", R"({"setup": {"done": true, "skipped": false, "step": 0, "at": 0}})", setupDone},
      {"invalid UTF-8 in a text", "{\"tmdbKey\": \"a\xFFz\"}", replaced},
      {"a list at the top", R"(["/m"])", Config{}},
      {"a text at the top", R"("x")", Config{}},
      {"null at the top", "null", Config{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "config.json";
    writeFile(path, c.file);
    const Config got = loadConfig(path);
    // Comparing the file form covers all stored fields at once, without an equality operator on
    // Config.
    EXPECT_EQ(configFileBytes(got), configFileBytes(c.want));
    EXPECT_EQ(got.MediaDirs.has_value(), c.want.MediaDirs.has_value());
    // Even an empty file counts as present. It gives the plain defaults with lan off, unlike a
    // missing file, which turns lan on.
    EXPECT_FALSE(got.fresh);
    // Valid JSON and blank files are never copied aside, whatever their keys held.
    EXPECT_FALSE(fs::exists(path + ".unreadable"));
  }
}

TEST(ConfigLoad, MissingFileTurnsLanOnAndMarksFresh) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"no file", dir / "config.json"},
      {"no data folder yet", dir / "data/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config got = loadConfig(c.path);
    // Differs from a default Config, where LAN is off: only the true absence of a file switches it
    // on.
    EXPECT_TRUE(got.LAN);
    EXPECT_TRUE(got.fresh);
    EXPECT_FALSE(got.MediaDirs.has_value());
    EXPECT_FALSE(got.Setup.has_value());
    EXPECT_TRUE(got.mediaDirs().empty());
  }
}

// A file that is there but cannot be read may hold "lan" off or "pairing" on: the start
// is with access from the home network off, and the file is moved aside whole.
TEST(ConfigLoad, FileThatCannotBeReadIsMovedAsideAndLanStaysOff) {
  TempDir dir;
  // The folder has something in it, so it cannot simply be overwritten or removed as an empty one;
  // the last check of this test looks for its content.
  ASSERT_TRUE(fs::create_directories(dir / "folder/config.json/inside"));
  ASSERT_TRUE(fs::create_directory(dir / "plain"));
  writeFile(dir / "plain/config.json", "{}");
  // A plain file where a folder is expected. The path below it fails with an error other than not
  // found, so it must not pass for a first run.
  writeFile(dir / "below", "{}");
  ASSERT_TRUE(fs::create_directory(dir / "pipe"));
  // Opening a pipe for reading normally waits for a writer, and none comes here, so a loader that
  // simply opened it would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe/config.json").c_str(), 0600), 0);
  ASSERT_TRUE(fs::create_directory(dir / "big"));
  {
    // Sparse: larger than any configuration is allowed to be, without writing it.
    std::ofstream big(dir / "big/config.json");
    // The block closes the stream, so this byte is on disk before the file is resized.
    big << "{";
  }
  // 64u << 20 is 67108864 bytes, or 64 MiB, four times the limit of 16 MiB named in the log line.
  fs::resize_file(dir / "big/config.json", 64u << 20);
  ASSERT_TRUE(fs::create_directory(dir / "denied"));
  writeFile(dir / "denied/config.json", R"({"lan": true})");
  ::chmod((dir / "denied/config.json").c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads a file of mode 0000 all the same

  const struct {
    const char* name;
    std::string path;
    const char* why;  // what the log line says of it; nullptr: nothing is moved
  } cases[] = {
      {"a folder", dir / "folder/config.json", "is a folder"},
      {"a pipe", dir / "pipe/config.json", "is not a regular file"},
      {"too large", dir / "big/config.json", "is larger than any configuration (16 MiB)"},
      {"access denied", dir / "denied/config.json", root ? nullptr : "cannot be read (Permission denied)"},
      {"below a plain file", dir / "below/config.json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For root the file loads normally with lan on, so the expectations below would not hold.
    if (root && std::string_view(c.name) == "access denied") continue;
    LogCapture logs;
    const Config got = loadConfig(c.path);
    EXPECT_FALSE(got.LAN);
    EXPECT_FALSE(got.Pairing);
    EXPECT_FALSE(got.fresh);
    // Once the file is out of the way, or when there was none to move, later saves stay allowed.
    EXPECT_FALSE(got.keepFile);
    EXPECT_FALSE(got.MediaDirs.has_value());
    // Nothing exists under this path that could be moved, so access stays off without a log line.
    if (c.why == nullptr) {
      EXPECT_TRUE(logs.lines().empty());
      continue;
    }
    // symlink_status looks at the name itself without following a link, so even a dangling link
    // left behind would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << "moved aside whole";
    EXPECT_TRUE(fs::exists(fs::symlink_status(c.path + ".unreadable")));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].ends_with(std::string(" config.json ") + c.why +
                                          "; it was moved aside as config.json.unreadable\n"))
        << logs.lines()[0];
    // The next save writes a new file in its place.
    ASSERT_TRUE(saveConfig(c.path, got).has_value());
    // The loaded configuration holds only defaults, so the new file equals the default text, with
    // lan off.
    EXPECT_EQ(readFile(c.path), kDefaultFile);
  }
  // The folder was renamed with its content, not replaced by an empty one.
  EXPECT_TRUE(fs::is_directory(dir / "folder/config.json.unreadable/inside"));
}

// When the unreadable file cannot be moved aside either, no save may replace it.
TEST(ConfigLoad, AnUnreadableFileThatCannotBeMovedAsideIsNeverWrittenOver) {
  TempDir dir;
  const std::string path = dir / "config.json";
  ASSERT_TRUE(fs::create_directories(path + "/inside"));
  // Occupies the names a file could be moved to, so the move has to fail.
  testing::takeEveryAsideName(path);
  ASSERT_TRUE(fs::is_directory(path + ".unreadable/in the way"));
  LogCapture logs;
  const Config got = loadConfig(path);
  EXPECT_FALSE(got.LAN);
  // This flag is what carries the refusal from loading over to saving.
  EXPECT_TRUE(got.keepFile);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_NE(logs.lines()[0].find("config.json is a folder, and it could not be moved aside"), std::string::npos)
      << logs.lines()[0];

  // Copying the loaded configuration keeps keepFile set, so a later change to the settings is
  // refused just like the original.
  Config changed = got;
  changed.MediaDirs = std::vector<std::string>{"/n"};
  auto saved = saveConfig(path, changed);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), path + " could not be read, and is kept as it is");
  // Neither the unreadable original nor what already stood under the aside name may be touched by
  // the refused save.
  EXPECT_TRUE(fs::is_directory(path + "/inside"));
  EXPECT_TRUE(fs::is_directory(path + ".unreadable/in the way"));
  // The flag is never part of the file.
  EXPECT_EQ(configFileBytes(got), kDefaultFile);
}

TEST(ConfigLoad, FileThatIsNotJsonIsKeptAsideAndLogged) {
  // Two truncated texts, one with words after a complete object, and one of raw bytes. The last
  // needs its length of 11, because it begins with a NUL byte; without it the string would be
  // empty, and an empty file is not treated as broken.
  const std::string cases[] = {
      R"({"mediaDirs": ["/m"], "lan": tr)",
      "{\n  \"mediaDirs\": [\n    \"/m\"\n",
      R"({"lan": true} trailing)",
      std::string("\x00\x01nonsense\xFF", 11),
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    TempDir dir;
    const std::string path = dir / "config.json";
    writeFile(path, bytes);

    LogCapture logs;
    const Config got = loadConfig(path);
    // Nothing is salvaged from a file that fails to parse: the lan setting before the trailing
    // words is ignored as well.
    EXPECT_EQ(configFileBytes(got), kDefaultFile);
    EXPECT_FALSE(got.LAN);
    EXPECT_FALSE(got.fresh);
    EXPECT_EQ(readFile(path + ".unreadable"), bytes);
    // The copy can hold the same keys as the original, so it gets the same narrow mode.
    EXPECT_EQ(modeOf(path + ".unreadable"), 0600u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].ends_with(" config.json cannot be read; a copy was kept as config.json.unreadable\n"))
        << logs.lines()[0];

    // The next save replaces the broken file; the copy stays.
    Config changed = got;
    // A value other than the default, so that the reload below proves the save took effect.
    changed.MediaDirs = std::vector<std::string>{"/n"};
    ASSERT_TRUE(saveConfig(path, changed).has_value());
    EXPECT_EQ(configFileBytes(loadConfig(path)), configFileBytes(changed));
    // Loading the repaired file must not write a new copy over the one kept earlier.
    EXPECT_EQ(readFile(path + ".unreadable"), bytes);
  }
}

TEST(ConfigLoad, UnknownKeysAreDroppedAtTheNextSave) {
  TempDir dir;
  const std::string path = dir / "config.json";
  // The repeated lan ends as false, its last value, and both version and old vanish, so only
  // tmdbKey differs from the default file.
  writeFile(path, R"({"version": 2, "lan": true, "lan": false, "tmdbKey": "t", "old": {"x": 1}})");
  ASSERT_TRUE(saveConfig(path, loadConfig(path)).has_value());
  EXPECT_EQ(readFile(path), defaultFileWith("\"tmdbKey\": \"\"", "\"tmdbKey\": \"t\""));
}

TEST(ConfigLoad, SavedConfigsLoadBackTheSame) {
  Config emptyMedia;
  emptyMedia.MediaDirs = std::vector<std::string>{};
  Config setupOnly;
  setupOnly.Setup = SetupState{};
  Config odd;
  // Quotes, backslashes, letters beyond ASCII and JSON's own punctuation must all come back from
  // the file as plain text.
  odd.MediaDirs = std::vector<std::string>{"/m/with \"quotes\"", "/m/back\\slash", "/m/ünïcode", "/m/[a,b]:{c}"};
  odd.YouTubeKey = "line\nbreak\ttab";
  // The negative time must survive, while a step of 0 is omitted from the file and comes back as
  // the default.
  odd.Setup = SetupState{false, true, 0, -5};
  odd.backup.dir = "/b/</script>";
  Config lanFresh;
  lanFresh.LAN = true;
  // This is the state that a missing file produces. After saving, LAN must still be on, but fresh
  // must not return.
  lanFresh.fresh = true;

  const struct {
    const char* name;
    Config config;
  } cases[] = {
      {"defaults", Config{}},          {"every field", fullConfig()}, {"empty media list", emptyMedia},
      {"setup block only", setupOnly}, {"special characters", odd},   {"first run", lanFresh},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "config.json";
    ASSERT_TRUE(saveConfig(path, c.config).has_value());
    const Config back = loadConfig(path);
    EXPECT_EQ(configFileBytes(back), configFileBytes(c.config));
    // Also compared directly, since equal bytes alone would not show text that was damaged in the
    // same way on both sides.
    EXPECT_EQ(back.MediaDirs, c.config.MediaDirs);
    EXPECT_EQ(back.YouTubeKey, c.config.YouTubeKey);
    EXPECT_FALSE(back.fresh);  // not stored: off once the file exists
  }
}

TEST(ConfigDecode, RecordReaderToleratesWrongTypesPerKey) {
  Config c;
  // Decoding succeeds although lan has the wrong type: that field keeps its default, and the keys
  // after it are still read.
  auto r = json::decode(R"({"lan": "yes", "remote": true, "mediaDirs": ["/m"]})", c);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(c.LAN);
  EXPECT_TRUE(c.Remote);
  EXPECT_EQ(c.mediaDirs(), std::vector<std::string>{"/m"});

  Config other;
  // A list at the top and a cut-off text are errors at this level. It is loadConfig that turns
  // them into a default configuration.
  EXPECT_FALSE(json::decode("[1]", other).has_value());
  EXPECT_FALSE(json::decode(R"({"lan": tr)", other).has_value());
}

TEST(ConfigDecode, MediaDirsAccessorIsEmptyUntilSet) {
  Config c;
  // An unset optional reads as an empty list, so callers of the accessor need not tell the two
  // apart.
  EXPECT_TRUE(c.mediaDirs().empty());
  c.MediaDirs = std::vector<std::string>{"/a", "/b"};
  EXPECT_EQ(c.mediaDirs(), (std::vector<std::string>{"/a", "/b"}));
}

// Restores the working folder after a test that changes it.
class WorkingDir {
 public:
  // The initialiser notes the old folder before the body changes it.
  explicit WorkingDir(const fs::path& to) : before_(fs::current_path()) { fs::current_path(to); }
  ~WorkingDir() { fs::current_path(before_); }

 private:
  fs::path before_;
};

// The message repeats the folder exactly as it was passed in, not its cleaned form.
std::string refusal(const std::string& folder) {
  return folder + " contains Vimbrel's data folder and cannot be a media folder";
}

TEST(CheckMediaDirs, RefusesTheDataFolderAndEveryFolderAboveIt) {
  // Only the data folder itself and the folders above it are refused; one inside it is accepted.
  // Names are compared part by part, so data2 and dat do not match data. The data folder ..vimbrel
  // starts with two dots without being a step up, so its parent must still be refused.
  const struct {
    const char* name;
    std::vector<std::string> folders;
    std::string dataDir;
    std::string refused;  // "" when accepted
  } cases[] = {
      {"no folders", {}, "/srv/v/data", ""},
      {"the data folder", {"/srv/v/data"}, "/srv/v/data", "/srv/v/data"},
      {"its parent", {"/srv/v"}, "/srv/v/data", "/srv/v"},
      {"the root", {"/"}, "/srv/v/data", "/"},
      {"a sibling with a longer name", {"/srv/v/data2"}, "/srv/v/data", ""},
      {"a sibling with a shorter name", {"/srv/v/dat"}, "/srv/v/data", ""},
      {"a folder inside the data folder", {"/srv/v/data/films"}, "/srv/v/data", ""},
      {"an unrelated folder", {"/media/films"}, "/srv/v/data", ""},
      {"other letter case", {"/srv/V"}, "/srv/v/data", ""},
      {"trailing slash on the folder", {"/srv/v/"}, "/srv/v/data", "/srv/v/"},
      {"trailing slash on the data folder", {"/srv/v/data"}, "/srv/v/data/", "/srv/v/data"},
      {"doubled slashes", {"//srv//v"}, "/srv/v/data", "//srv//v"},
      {"a folder ending in ..", {"/srv/v/data/.."}, "/srv/v/data", "/srv/v/data/.."},
      {"a detour through ..", {"/srv/x/../v/data"}, "/srv/v/data", "/srv/x/../v/data"},
      {"a data folder named with leading dots", {"/srv/m"}, "/srv/m/..vimbrel", "/srv/m"},
      {"the first refused folder is named", {"/media/films", "/srv", "/srv/v"}, "/srv/v/data", "/srv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = checkMediaDirs(c.folders, c.dataDir);
    if (c.refused.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      // With several folders the first offending one in the list is named, even if a later one is
      // closer to the data folder.
      EXPECT_EQ(r.error().message(), refusal(c.refused));
    }
  }
}

TEST(CheckMediaDirs, TakesRelativePathsFromTheWorkingFolder) {
  TempDir dir;
  // Declared after the temporary folder and so destroyed before it: the process has left the
  // folder by the time it is removed.
  const WorkingDir here(dir.path());
  const std::string self = dir.path();
  // The temporary folder's own last name, so that going up and back down through it ends where it
  // began.
  const std::string name = fs::path(dir.path()).filename().string();

  const struct {
    const char* name;
    std::string folder;
    std::string dataDir;
    bool refused;
  } cases[] = {
      {"relative data folder, absolute parent", self, "data", true},
      {"dot", ".", "data", true},
      {"the same relative name", "data", "data", true},
      {"relative with dot and slash", "./data/", "data", true},
      {"dot dot", "..", "data", true},
      {"up and back down", "../" + name, "data", true},
      {"relative sibling", "data2", "data", false},
      {"relative child", "data/films", "data", false},
      {"absolute data folder, relative parent", ".", self + "/data", true},
      {"absolute data folder, relative sibling", "data2", self + "/data", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = checkMediaDirs({c.folder}, c.dataDir);
    EXPECT_EQ(!r.has_value(), c.refused);
    if (!r) {
      // A relative folder is named in its relative spelling, though it was judged by its full
      // path.
      EXPECT_EQ(r.error().message(), refusal(c.folder));
    }
  }
}

TEST(CheckMediaDirs, SeesThroughLinks) {
  TempDir dir;
  fs::create_directories(dir / "real/data");
  fs::create_directory_symlink(dir / "real", dir / "link");

  // By its text, link is no parent of real/data. Only after resolving the link does it turn out to
  // be the folder above.
  auto r = checkMediaDirs({dir / "link"}, dir / "real/data");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), refusal(dir / "link"));

  // The reverse case: here the data folder is the one reached through the link.
  EXPECT_FALSE(checkMediaDirs({dir / "real"}, dir / "link/data").has_value());
  // Lies inside the data folder and is accepted. The films folder does not exist, so resolving
  // must cope with a missing last part.
  EXPECT_TRUE(checkMediaDirs({dir / "link/data/films"}, dir / "real/data").has_value());
}

TEST(InsideAny, CountsTheFolderItselfAndWhatLiesBelowIt) {
  // The match is on whole path parts: /m/Films2 shares the text of /m/Films but lies outside it.
  // Steps up are worked out first, so /m/Films/a/../../etc/passwd becomes /m/etc/passwd and falls
  // outside. An empty folder entry holds nothing, while / holds each absolute path.
  const struct {
    const char* name;
    std::string path;
    std::vector<std::string> folders;
    bool want;
  } cases[] = {
      {"the folder itself", "/m/Films", {"/m/Films"}, true},
      {"a child", "/m/Films/a.mkv", {"/m/Films"}, true},
      {"a grandchild", "/m/Films/x/a.mkv", {"/m/Films"}, true},
      {"a name with characters added", "/m/Films2", {"/m/Films"}, false},
      {"below such a name", "/m/Films2/a.mkv", {"/m/Films"}, false},
      {"a shorter name", "/m/Film", {"/m/Films"}, false},
      {"the parent", "/m", {"/m/Films"}, false},
      {"an unrelated path", "/other/a.mkv", {"/m/Films"}, false},
      {"the second folder", "/n/Series/s1", {"/m/Films", "/n/Series"}, true},
      {"no folders", "/m/Films", {}, false},
      {"a name starting with dots", "/m/Films/..hidden", {"/m/Films"}, true},
      {"climbing out", "/m/Films/a/../../etc/passwd", {"/m/Films"}, false},
      {"trailing slash on the folder", "/m/Films/a.mkv", {"/m/Films/"}, true},
      {"trailing slash on the path", "/m/Films/", {"/m/Films"}, true},
      {"other letter case", "/m/films/a.mkv", {"/m/Films"}, false},
      {"relative path, absolute folder", "m/Films/a", {"/m/Films"}, false},
      {"the root holds everything", "/m/Films", {"/"}, true},
      {"empty path", "", {"/m"}, false},
      {"empty folder", "/m", {""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(insideAny(c.path, c.folders), c.want);
  }
}

TEST(IsDir, FollowsLinks) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  writeFile(dir / "file", "x");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  // The target is never created, so following this link finds nothing and the answer is false, not
  // an error.
  fs::create_symlink(dir / "gone", dir / "dangling");

  const struct {
    const char* name;
    std::string path;
    bool want;
  } cases[] = {
      {"a folder", dir / "folder", true},        {"a link to a folder", dir / "link", true},
      {"a file", dir / "file", false},           {"a dangling link", dir / "dangling", false},
      {"nothing there", dir / "missing", false}, {"empty path", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDir(c.path), c.want);
  }
}

TEST(SuggestedDirs, ListsVideosThenMoviesWhereTheyAreFolders) {
  ::vimbrel::testing::EnvGuard restore;
  // Registered before the direct setenv calls below, so that HOME is put back when the test ends.
  restore.keep("HOME");
  // The wanted names are relative here and get the home folder put in front before comparing.
  // Videos comes first in the result even though Movies was made first.
  const struct {
    const char* name;
    std::vector<std::string> folders;  // made in the home folder
    std::vector<std::string> files;
    std::vector<std::string> want;
  } cases[] = {
      {"only Movies", {"Movies"}, {}, {"Movies"}},
      {"both", {"Movies", "Videos"}, {}, {"Videos", "Movies"}},
      {"neither", {"Music"}, {}, {}},
      {"Videos is a file", {"Movies"}, {"Videos"}, {"Movies"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    for (const auto& f : c.folders) fs::create_directory(home / f);
    for (const auto& f : c.files) writeFile(home / f, "x");
    ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(home / w);
    EXPECT_EQ(suggestedDirs(), want);
  }

  TempDir home;
  fs::create_directory(home / "Videos");
  // An empty HOME counts as no home at all, like the unset one below; otherwise the search would
  // start from a path without a base.
  ASSERT_EQ(::setenv("HOME", "", 1), 0);
  EXPECT_TRUE(suggestedDirs().empty());
  ASSERT_EQ(::unsetenv("HOME"), 0);
  EXPECT_TRUE(suggestedDirs().empty());
}

TEST(SuggestedDirs, FollowsALinkedVideosFolder) {
  ::vimbrel::testing::EnvGuard restore;
  restore.keep("HOME");
  TempDir home;
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), home / "Videos");
  ASSERT_EQ(::setenv("HOME", home.path().c_str(), 1), 0);
  // The result is the path of the link inside the home folder, not the folder it leads to.
  EXPECT_EQ(suggestedDirs(), std::vector<std::string>{home / "Videos"});
}

}  // namespace
}  // namespace vimbrel::server
