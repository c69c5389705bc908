/*
 * Calls the folder browser's handler directly with made-up requests and checks the recorded status
 * and JSON. The small helpers build the request, percent-encode the path and form the expected
 * list of folders. Most tests lay out a temporary tree with awkward names, links or modes and
 * compare what is listed or refused. The starting places and the parent rule are also tested as
 * plain functions, without a request.
 */
#include "server/settings/browse.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "json/json.h"
#include "server/server.h"
#include "support/http_testing.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

testing::Recorder browse(Server& srv, const std::string& target) {
  http::Request r = testing::makeRequest({.target = target});
  testing::Recorder rec;
  srv.settings().handleBrowse(r, rec);
  return rec;
}

// Encoding lets a test send spaces, NUL or bytes that are not UTF-8, which must reach the handler
// exactly as given.
testing::Recorder browsePath(Server& srv, std::string_view path) {
  return browse(srv, "/api/browse?path=" + text::percentEncode(path, text::PercentForm::path));
}

// Array equality depends on order, so comparing against this also checks the sorting.
boost::json::value dirsOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  boost::json::array a;
  for (const auto& [name, path] : entries) a.push_back(boost::json::object{{"name", name}, {"path", path}});
  return a;
}

TEST(Browse, ListsShownSubFoldersSortedWithoutRegardToCase) {
  TempDir t;
  const std::string root = t / "disk";
  // Made out of order on purpose. The names starting with a dot or a dollar sign must not be
  // listed, and Films and films differ only in case, so the expected list also fixes which comes
  // first.
  for (const char* d : {"Zeta", "anime", "Films", ".hidden", "$RECYCLE.BIN", "films", "b"}) {
    fs::create_directories(root + "/" + d);
  }
  std::ofstream(root + "/a-file.mkv") << "x";
  // A link to a folder is listed under its own path, not its target's; the link that leads nowhere
  // is left out.
  fs::create_directory_symlink(root + "/Zeta", root + "/Linked");
  fs::create_directory_symlink(root + "/nowhere", root + "/broken");
  std::ofstream(root + "/\xff\xfe-not-utf8-name-file") << "x";
  // A real folder, but its name is not valid UTF-8, so it is missing from the expected list.
  fs::create_directories(root + "/bad-\xff-name");

  Server srv;
  // Spelt with a final "/" and a "." on the way: answered cleaned.
  auto rec = browsePath(srv, root + "/./");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
  auto v = boost::json::parse(rec.body());
  const auto& o = v.as_object();
  // Key order is compared separately because equality of Boost.JSON objects ignores it.
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "parent", "hasParent", "dirs"}));
  EXPECT_EQ(o.at("path"), boost::json::value(root));
  EXPECT_EQ(o.at("parent"), boost::json::value(t.path()));
  EXPECT_EQ(o.at("hasParent"), true);
  EXPECT_EQ(o.at("dirs"), dirsOf({{"anime", root + "/anime"},
                                  {"b", root + "/b"},
                                  {"Films", root + "/Films"},
                                  {"films", root + "/films"},
                                  {"Linked", root + "/Linked"},
                                  {"Zeta", root + "/Zeta"}}));
}

TEST(Browse, TheTopFolderIsItsOwnParent) {
  Server srv;
  auto rec = browsePath(srv, "/");
  ASSERT_EQ(rec.status(), 200);
  auto v = boost::json::parse(rec.body());
  EXPECT_EQ(v.at("path"), "/");
  // An empty path is the request for the starting places, so even the top folder has somewhere to
  // go up to and hasParent stays true.
  EXPECT_EQ(v.at("parent"), "");
  EXPECT_EQ(v.at("hasParent"), true);
  bool sawTmp = false;
  for (const auto& d : v.at("dirs").as_array()) {
    const std::string name(d.at("name").as_string());
    // Guards against a doubled slash: the child of / is /tmp, not //tmp.
    EXPECT_EQ(d.at("path"), boost::json::value("/" + name));
    EXPECT_FALSE(name.starts_with('.'));
    sawTmp = sawTmp || name == "tmp";
  }
  EXPECT_TRUE(sawTmp);

  rec = browsePath(srv, "/tmp/..");
  EXPECT_EQ(boost::json::parse(rec.body()).at("path"), "/");
}

TEST(Browse, WhatCannotBeListedIsRefused) {
  TempDir t;
  std::ofstream(t / "file") << "x";
  fs::create_directories(t / "dir/\xff");
  // The NUL case begins with the name of an existing folder, which a call taking a C string would
  // open. The long name exceeds what Linux allows for a path. The last folder exists, but its path
  // is not valid UTF-8.
  const std::string cases[] = {
      t / "file",
      t / "missing",
      t / "file/below",
      "relative/folder",
      "../../etc",
      t / "dir" + std::string("\0", 1) + "x",
      "/" + std::string(10240, 'a'),
      t / "dir/\xff",
  };
  Server srv;
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    auto rec = browsePath(srv, path);
    EXPECT_EQ(rec.status(), 400);
    // One answer for each cause, so the caller cannot tell a missing folder from a file.
    EXPECT_EQ(rec.body(), "cannot open this folder\n");
  }
}

TEST(Browse, AFolderWithoutReadAccessIsRefused) {
  TempDir t;
  const std::string locked = t / "locked";
  fs::create_directories(locked + "/inside");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  Server srv;
  // The super-user reads any folder; as anyone else the folder is closed. The child is a
  // fresh run of this program, not a fork of one whose server threads may hold a lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 means refused as expected, 1 another answer, and 2 that root could not be given
  // up. The group is changed before the user, since without root's user id the group change would
  // no longer be allowed.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        auto rec = browsePath(srv, locked);
        std::_Exit(rec.status() == 400 && rec.body() == "cannot open this folder\n" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(locked.c_str(), 0700);
}

TEST(Browse, WithoutAPathTheStartingPlacesAreListed) {
  Server srv;
  // A missing, an empty and an unrelated parameter must all lead to the same list.
  for (const std::string target : {"/api/browse", "/api/browse?path=", "/api/browse?other=1"}) {
    auto rec = browse(srv, target);
    ASSERT_EQ(rec.status(), 200) << target;
    auto v = boost::json::parse(rec.body());
    std::vector<std::string> keys;
    for (const auto& kv : v.as_object()) keys.emplace_back(kv.key());
    // The starting places have no folder above them, so parent and hasParent are absent instead of
    // empty.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "dirs"}));
    EXPECT_EQ(v.at("path"), "");
    ASSERT_FALSE(v.at("dirs").as_array().empty());
    EXPECT_EQ(v.at("dirs").as_array()[0], boost::json::parse(R"({"name":"/","path":"/"})"));
  }
}

TEST(Browse, StartingPlacesAreTheTopAndTheMountedVolumes) {
  TempDir t;
  const std::string p = t.path();
  for (const char* d : {"/media/ann/usb", "/media/ann/Backup", "/media/ann/.Trash", "/media/bob/Other",
                        "/run/media/ann/Phone", "/mnt/data", "/mnt/$sys"}) {
    fs::create_directories(p + d);
  }
  std::ofstream(p + "/mnt/not-a-folder") << "x";
  // The user's own folder under /media comes first, then the one under /run/media, then /mnt, each
  // sorted. Volumes of another user, hidden names and plain files are left out. The first entry is
  // the real /, without the prefix.
  const std::vector<BrowseDir> want = {{"/", "/"},
                                       {p + "/media/ann/Backup", p + "/media/ann/Backup"},
                                       {p + "/media/ann/usb", p + "/media/ann/usb"},
                                       {p + "/run/media/ann/Phone", p + "/run/media/ann/Phone"},
                                       {p + "/mnt/data", p + "/mnt/data"}};
  auto got = browseRoots(p, "ann");
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].path, want[i].path) << i;
  }

  // Places that do not exist are skipped; a user name cannot climb out.
  EXPECT_EQ(browseRoots(p + "/nothing-here", "ann").size(), 1u);
  // Taken literally, this name would turn media/.. into the test's root and list media, mnt and
  // run. Only the top and the /mnt volume may remain.
  auto climbing = browseRoots(p, "..");
  ASSERT_EQ(climbing.size(), 2u);
  EXPECT_EQ(climbing[1].path, p + "/mnt/data");
}

TEST(Browse, ParentFolder) {
  // The parent of /a is / and not the empty text, which is kept for the top folder itself.
  const std::pair<std::string, std::string> cases[] = {
      {"/", ""}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/c", "/a/b"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parentFolder(in), want) << in;
}

}  // namespace
}  // namespace vimbrel::server
