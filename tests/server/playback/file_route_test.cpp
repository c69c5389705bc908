// GET /api/media/{id}/file through the whole server on a real socket: the bytes, ranges,
// conditional requests, HEAD, the media type of files whose name says nothing, and the
// files that are gone or cut short while they are sent.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/content.h"
#include "http/server.h"
#include "media/library.h"
#include "server/server.h"
#include "support/client.h"
#include "support/files.h"
#include "support/library_index.h"
#include "support/temp_dir.h"
#include "web/files.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes that differ from place to place, so that a slice from the wrong offset shows.
std::string bytesOf(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// A literal's bytes, NULs included.
template <std::size_t N>
std::string raw(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The media folder's files as library items, behind the server on a loopback socket.
class FileRoute : public ::testing::Test {
 protected:
  // Writes the file and makes it an item; its ID.
  std::string add(const std::string& name, const std::string& bytes) {
    const std::string path = media + "/" + name;
    EXPECT_TRUE(testing::writeFile(path, bytes));
    media::Info info;
    info.Path = path;
    info.ID = media::idFor(path);
    info.Title = fs::path(path).stem().string();
    info.Folder = "media";
    info.Size = static_cast<std::int64_t>(bytes.size());
    items.push_back(info);
    return info.ID;
  }

  void start() {
    ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", items));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, {});
    ASSERT_TRUE(made.has_value());
    server = std::move(*made);
    auto l = http::Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    auto s = http::HttpServer::start(std::move(*l), server->handler());
    ASSERT_TRUE(s.has_value());
    http = std::move(*s);
  }

  void TearDown() override {
    if (http) http->stop();
  }

  static std::string get(const std::string& id, const std::string& extra = "", const std::string& method = "GET") {
    return method + " /api/media/" + id + "/file HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
  }

  testing::TempDir data;
  testing::TempDir root;
  std::string media = [this] {
    fs::create_directories(root / "media");
    return root / "media";
  }();
  std::vector<media::Info> items;
  std::unique_ptr<Server> server;
  std::unique_ptr<http::HttpServer> http;
};

TEST_F(FileRoute, TheWholeFileAndEachKindOfRangeOnOneConnection) {
  const std::string film = bytesOf(300001, 7);
  const std::string id = add("film.mkv", film);
  start();
  const std::string size = std::to_string(film.size());
  struct Case {
    const char* name;
    std::string range;     // the Range header's value, "" for none
    int status;
    std::string body;      // for 200 and 206
    std::string contentRange;
  } cases[] = {
      {"no range", "", 200, film, ""},
      {"the first bytes", "bytes=0-99", 206, film.substr(0, 100), "bytes 0-99/" + size},
      {"the middle", "bytes=1000-1999", 206, film.substr(1000, 1000), "bytes 1000-1999/" + size},
      {"a suffix", "bytes=-500", 206, film.substr(film.size() - 500), "bytes 299501-300000/" + size},
      {"a suffix longer than the file", "bytes=-999999", 206, film, "bytes 0-300000/" + size},
      {"open to the end", "bytes=299990-", 206, film.substr(299990), "bytes 299990-300000/" + size},
      {"an end past the end", "bytes=300000-900000", 206, film.substr(300000), "bytes 300000-300000/" + size},
      {"the last byte alone", "bytes=300000-300000", 206, film.substr(300000), "bytes 300000-300000/" + size},
      {"starting at the size", "bytes=300001-", 416, "", "bytes */" + size},
      {"far past the end", "bytes=900000000-900000001", 416, "", "bytes */" + size},
      {"an empty suffix", "bytes=-0", 416, "", "bytes */" + size},
      {"an absurd number", "bytes=99999999999999999999-", 416, "", ""},
      {"a negative start", "bytes=--5", 416, "", ""},
      {"an end before the start", "bytes=500-100", 416, "", ""},
      {"no numbers", "bytes=abc", 416, "", ""},
      {"another unit", "items=0-5", 416, "", ""},
      {"overlapping ranges: the whole file", "bytes=0-100,50-150", 200, film, ""},
      {"many ranges: the whole file", "bytes=0-0,10-10,20-20,30-30,40-40", 200, film, ""},
      {"many with one past the end: the rest", "bytes=900000-,5-9", 206, film.substr(5, 5), "bytes 5-9/" + size},
  };
  testing::Client c(http->address());
  for (const Case& k : cases) {
    ASSERT_TRUE(c.send(get(id, k.range.empty() ? "" : "Range: " + k.range + "\r\n"))) << k.name;
    auto a = c.read();
    ASSERT_TRUE(a) << k.name;
    EXPECT_EQ(a->status, k.status) << k.name;
    EXPECT_EQ(a->headers.get("Content-Range"), k.contentRange) << k.name;
    if (k.status == 416) continue;
    EXPECT_TRUE(a->body == k.body) << k.name << ": " << a->body.size() << " bytes";
    EXPECT_EQ(a->headers.get("Content-Length"), std::to_string(k.body.size())) << k.name;
    EXPECT_EQ(a->headers.get("Content-Type"), "video/x-matroska") << k.name;
    EXPECT_EQ(a->headers.get("Accept-Ranges"), "bytes") << k.name;
    EXPECT_TRUE(a->keepAlive) << k.name;
  }
}

TEST_F(FileRoute, ConditionalRequestsFollowTheModificationTime) {
  const std::string film = bytesOf(5000, 3);
  const std::string id = add("film.mp4", film);
  const std::int64_t mod = 1700000000;
  fs::last_write_time(media + "/film.mp4",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(mod))));
  start();
  const std::string at = http::httpDate(mod);
  const std::string before = http::httpDate(mod - 60);
  struct Case {
    const char* name;
    std::string headers;
    int status;
    std::size_t bodySize;
  } cases[] = {
      {"unchanged since the client's copy", "If-Modified-Since: " + at + "\r\n", 304, 0},
      {"changed since the client's copy", "If-Modified-Since: " + before + "\r\n", 200, film.size()},
      {"an unreadable date is no condition", "If-Modified-Since: yesterday\r\n", 200, film.size()},
      {"changed since the client's precondition", "If-Unmodified-Since: " + before + "\r\n", 412, 0},
      {"a range of the same version", "Range: bytes=0-9\r\nIf-Range: " + at + "\r\n", 206, 10},
      {"a range of another version: the whole file", "Range: bytes=0-9\r\nIf-Range: " + before + "\r\n", 200,
       film.size()},
  };
  testing::Client c(http->address());
  for (const Case& k : cases) {
    ASSERT_TRUE(c.send(get(id, k.headers))) << k.name;
    auto a = c.read();
    ASSERT_TRUE(a) << k.name;
    EXPECT_EQ(a->status, k.status) << k.name;
    EXPECT_EQ(a->body.size(), k.bodySize) << k.name;
    if (k.status != 412) {
      EXPECT_EQ(a->headers.get("Last-Modified"), at) << k.name;
    }
  }
}

TEST_F(FileRoute, HeadSendsTheHeadersOfGetAndNoBody) {
  const std::string film = bytesOf(100000, 5);
  const std::string id = add("film.mp4", film);
  start();
  testing::Client c(http->address());
  // HEAD, then GET on the same connection: a body after the HEAD answer would show in the second.
  ASSERT_TRUE(c.send(get(id, "Range: bytes=10-19\r\n", "HEAD") + get(id, "Range: bytes=10-19\r\n")));
  auto head = c.read(true);
  ASSERT_TRUE(head);
  auto body = c.read();
  ASSERT_TRUE(body);
  EXPECT_EQ(head->status, 206);
  EXPECT_TRUE(head->body.empty());
  for (const char* name : {"Content-Type", "Content-Length", "Content-Range", "Last-Modified", "Accept-Ranges"}) {
    EXPECT_FALSE(head->headers.get(name).empty()) << name;
    EXPECT_EQ(head->headers.get(name), body->headers.get(name)) << name;
  }
  EXPECT_EQ(body->body, film.substr(10, 10));
}

TEST_F(FileRoute, TheTypeComesFromTheNameElseFromTheFirstBytes) {
  std::string ts;
  for (int i = 0; i < 4; ++i) ts += "\x47" + bytesOf(187, static_cast<std::uint32_t>(i));
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"clip.MP4", bytesOf(100, 1), "video/mp4"},
      {"clip.webm", bytesOf(100, 1), "video/webm"},
      {"mp4 box", raw("\0\0\0\x20" "ftypisom") + bytesOf(100, 2), "video/mp4"},
      {"matroska header", raw("\x1a\x45\xdf\xa3\x01\x00\x00\x00\x00\x00\x00\x1f\x42\x82\x88matroska") + bytesOf(100, 3),
       "video/x-matroska"},
      {"webm header", raw("\x1a\x45\xdf\xa3\x01\x00\x00\x00\x00\x00\x00\x1f\x42\x82\x84webm") + bytesOf(100, 3),
       "video/webm"},
      {"transport stream", ts, "video/mp2t"},
      {"a lone sync byte", "\x47" + std::string(400, 'a'), "application/octet-stream"},
      {"avi", raw("RIFF\x10\x00\x00\x00" "AVI LIST") + bytesOf(100, 4), "video/x-msvideo"},
      {"riff that is sound", raw("RIFF\x10\x00\x00\x00" "WAVEfmt ") + bytesOf(100, 4), "application/octet-stream"},
      {"something else.bin", bytesOf(1000, 5), "application/octet-stream"},
      {"tiny", "ab", "application/octet-stream"},
  };
  std::vector<std::string> ids;
  for (const Case& k : cases) ids.push_back(add(k.name, k.bytes));
  start();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto a = testing::request(http->address(), "GET", "/api/media/" + ids[i] + "/file");
    ASSERT_TRUE(a) << cases[i].name;
    EXPECT_EQ(a->status, 200) << cases[i].name;
    EXPECT_EQ(a->headers.get("Content-Type"), cases[i].type) << cases[i].name;
    EXPECT_TRUE(a->body == cases[i].bytes) << cases[i].name;
  }
}

TEST_F(FileRoute, NeverCompressedEvenWhenTheTypeIsText) {
  const std::string notes(100000, 'a');
  const std::string id = add("notes.txt", notes);
  start();
  auto a = testing::request(http->address(), "GET", "/api/media/" + id + "/file", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->headers.get("Content-Encoding"), "");
  EXPECT_EQ(a->body, notes);
}

TEST_F(FileRoute, WhatIsNotThereIsNotFound) {
  const std::string gone = add("gone.mkv", "soon gone");
  const std::string folder = add("folder.mkv", "");
  const std::string pipe = add("pipe.mkv", "");
  start();
  fs::remove(media + "/gone.mkv");
  fs::remove(media + "/folder.mkv");
  fs::create_directory(media + "/folder.mkv");
  fs::remove(media + "/pipe.mkv");
  ASSERT_EQ(::mkfifo((media + "/pipe.mkv").c_str(), 0600), 0);
  for (const std::string& id :
       {gone, folder, pipe, std::string("0123456789abcdef"), std::string("not-an-id"), std::string("x")}) {
    auto a = testing::request(http->address(), "GET", "/api/media/" + id + "/file");
    ASSERT_TRUE(a) << id;
    EXPECT_EQ(a->status, 404) << id;
    EXPECT_EQ(a->body, "404 page not found\n") << id;
  }
}

// A file cut short while it is sent: the client gets a prefix of what was there and the
// connection closes, rather than a wait for bytes that never come.
TEST_F(FileRoute, AFileCutWhileItIsSentEndsShortAndCloses) {
  const std::string film = bytesOf(32 << 20, 9);
  const std::string id = add("big.mkv", film);
  start();
  testing::Client c(http->address());
  // A small window, so that the server is still sending when the file is cut.
  int small = 64 * 1024;
  ASSERT_EQ(::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(c.send(get(id)));
  // The head has come: the server is inside the file.
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(::truncate((media + "/big.mkv").c_str(), 1 << 20), 0);
  // Well within the server's time for an idle connection, which would close it anyway.
  got += c.readAll(60s);
  EXPECT_TRUE(c.closedByServer(10s));
  const std::size_t bodyAt = got.find("\r\n\r\n") + 4;
  const std::string_view body = std::string_view(got).substr(bodyAt);
  EXPECT_NE(got.find("Content-Length: " + std::to_string(film.size())), std::string::npos);
  EXPECT_LT(body.size(), film.size());
  // What the file still holds arrives as it is. Bytes beyond the cut that were handed to
  // the kernel before it (sent without a copy) show what the cut left in their place, as
  // with any server that sends files without copying; the short body tells the client.
  const std::size_t kept = 1 << 20;
  ASSERT_GE(body.size(), kept);
  EXPECT_TRUE(body.substr(0, kept) == std::string_view(film).substr(0, kept)) << "the bytes sent are not the file's";
}

}  // namespace
}  // namespace vimbrel::server
