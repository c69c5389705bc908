#include "statefile/statefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "log/log.h"
#include "safefile/safefile.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::statefile {
namespace {

class JsonFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setStandardError(false);
    sink = log::addSink([this](std::string_view line) { logged.emplace_back(line.substr(20)); });
  }
  void TearDown() override {
    log::removeSink(sink);
    log::setStandardError(true);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  testing::TempDir tmp;
  std::string dir = tmp.path();
  int sink = 0;
  std::vector<std::string> logged;
};

// Blank files and valid JSON of any shape are left alone: nothing written, nothing said.
TEST_F(JsonFiles, KeepsNothingOfBlankOrValidFiles) {
  const std::string path = dir + "/config.json";
  for (const char* bytes : {"", " \t\r\n ", "{}", "{\"LAN\":true}", " 42 ", "[1,2]", "\"text\"", "null", "false",
                            "\n[{\"a\":[]}]\n"}) {
    keepUnreadable(path, bytes);
    EXPECT_TRUE(names().empty()) << bytes;
  }
  EXPECT_TRUE(logged.empty());
}

TEST_F(JsonFiles, KeepsACopyOfWhatCannotBeRead) {
  const std::string path = dir + "/config.json";
  const std::string cases[] = {
      "{\"mediaDirs\":[\"/srv/fil",        // cut short
      std::string("{\"a\":1}\0\0\0", 10),  // zero bytes after the value (a torn write)
      "{\"a\":1} {\"b\":2}",                // two values
      "\xef\xbb\xbf{}",                      // a byte-order mark
      "<html>",                              // not JSON at all
      "\x0b",                                // white space that JSON does not count as such
  };
  for (const std::string& bytes : cases) {
    logged.clear();
    keepUnreadable(path, bytes);
    EXPECT_EQ(testing::fileText(path + ".unreadable"), bytes);
    struct stat st{};
    ASSERT_EQ(::stat((path + ".unreadable").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(logged, std::vector<std::string>{"config.json cannot be read; a copy was kept as config.json.unreadable\n"});
    EXPECT_EQ(names(), std::vector<std::string>{"config.json.unreadable"}) << "a later copy replaces the earlier";
  }
}

TEST_F(JsonFiles, SaysWhenNoCopyCouldBeKept) {
  const std::string path = dir + "/devices.json";
  std::filesystem::create_directories(path + ".unreadable/inside");  // the copy's place is taken
  const std::string bytes = "{\"devices\":[";
  keepUnreadable(path, bytes);
  // The same failure, as the writer reports it.
  auto failure = safefile::WriteFile(path + ".unreadable", bytes, 0600);
  ASSERT_FALSE(failure);
  EXPECT_EQ(logged, std::vector<std::string>{"devices.json cannot be read, and no copy of it could be kept: " +
                                             failure.error().message() + "\n"});
  EXPECT_EQ(names(), std::vector<std::string>{"devices.json.unreadable"});
}

struct Record {
  std::string name;
  double ratio = 0;
};
void toJson(json::Writer& w, const Record& r) {
  w.beginObject();
  w.field("name", r.name);
  w.field("ratio", r.ratio);
  w.endObject();
}

TEST_F(JsonFiles, WritesCompactJSONWithMode0600) {
  const std::string path = dir + "/version.json";
  ASSERT_TRUE(writeJSONFile(path, Record{"a<b", 0.5}));
  EXPECT_EQ(testing::fileText(path), "{\"name\":\"a\\u003cb\",\"ratio\":0.5}");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A value JSON cannot carry writes nothing.
  EXPECT_FALSE(writeJSONFile(path, Record{"nan", std::nan("")}));
  EXPECT_EQ(testing::fileText(path), "{\"name\":\"a\\u003cb\",\"ratio\":0.5}");
  EXPECT_EQ(names(), std::vector<std::string>{"version.json"});
}

void fromJson(json::Reader& r, Record& x) {
  r.field("name", x.name);
  r.field("ratio", x.ratio);
}

// What decodes is taken; what does not, JSON of another shape as much as bytes that are
// not JSON, leaves the record empty and a copy beside the file.
TEST_F(JsonFiles, DecodeKeptTakesWhatDecodesAndKeepsACopyOfTheRest) {
  const std::string path = dir + "/profiles.json";
  struct Case {
    std::string bytes;
    Record want;
    bool copied;
  };
  const Case cases[] = {
      {R"({"name":"Noa","ratio":1.5})", {"Noa", 1.5}, false},
      {" \n", {}, false},
      {R"({"name":7})", {}, true},
      {"[1,2]", {}, true},
      {R"({"name":)", {}, true},
      {"<html>", {}, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path + ".unreadable");
    logged.clear();
    Record got{"before", 9};
    EXPECT_TRUE(decodeKept(path, c.bytes, got)) << c.bytes;
    EXPECT_EQ(got.name, c.want.name) << c.bytes;
    EXPECT_EQ(got.ratio, c.want.ratio) << c.bytes;
    EXPECT_EQ(std::filesystem::exists(path + ".unreadable"), c.copied) << c.bytes;
    if (c.copied) {
      EXPECT_EQ(testing::fileText(path + ".unreadable"), c.bytes);
    }
    EXPECT_EQ(logged.size(), c.copied ? 1u : 0u) << c.bytes;
  }

  // A copy that cannot be kept: the file must not be written over.
  std::filesystem::remove(path + ".unreadable");
  std::filesystem::create_directories(path + ".unreadable/inside");
  Record got;
  EXPECT_FALSE(decodeKept(path, std::string(R"({"name":7})"), got));
}

TEST_F(JsonFiles, MoveAsideMovesTheWholeFileOrSaysItIsLeft) {
  const std::string path = dir + "/wishlist.json";
  { std::ofstream(path) << "\x01 whatever it holds"; }
  EXPECT_TRUE(moveAside(path, "cannot be read: too odd"));
  EXPECT_EQ(names(), std::vector<std::string>{"wishlist.json.unreadable"});
  EXPECT_EQ(testing::fileText(path + ".unreadable"), "\x01 whatever it holds");
  EXPECT_EQ(logged, std::vector<std::string>{
                        "wishlist.json cannot be read: too odd; it was moved aside as wishlist.json.unreadable\n"});

  // A second file moved aside keeps the first copy, and a third keeps both.
  for (const char* held : {"second", "third"}) {
    logged.clear();
    { std::ofstream(path) << held; }
    EXPECT_TRUE(moveAside(path, "cannot be read: too odd"));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"wishlist.json.unreadable", "wishlist.json.unreadable.2",
                                               "wishlist.json.unreadable.3"}));
  EXPECT_EQ(testing::fileText(path + ".unreadable"), "\x01 whatever it holds");
  EXPECT_EQ(testing::fileText(path + ".unreadable.2"), "second");
  EXPECT_EQ(testing::fileText(path + ".unreadable.3"), "third");
  EXPECT_EQ(logged, std::vector<std::string>{
                        "wishlist.json cannot be read: too odd; it was moved aside as wishlist.json.unreadable.3\n"});

  // Nothing to move: it says so, and the caller leaves the place alone.
  logged.clear();
  EXPECT_FALSE(moveAside(dir + "/gone.json", "cannot be read"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("gone.json cannot be read, and it could not be moved aside (")) << logged[0];
  EXPECT_TRUE(logged[0].ends_with("): it is left as it is\n")) << logged[0];
}

}  // namespace
}  // namespace vimbrel::statefile
