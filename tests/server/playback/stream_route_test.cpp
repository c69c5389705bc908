// GET /api/media/{id}/stream over a real listener: real FFmpeg runs of clips made here
// (read back with ffprobe), and stand-in FFmpeg scripts for the ways a run fails. After
// each stream every FFmpeg slot is free again and no process of its runs is left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "json/json.h"
#include "media/library.h"
#include "media/probe.h"
#include "proc/testing.h"
#include "server/seams/private_pass.h"
#include "server/server.h"
#include "stream/slots.h"
#include "stream/test_runs.h"
#include "support/client.h"
#include "support/clips.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/library_index.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bound of every wait below: it only catches a hang.
constexpr auto kLong = 60s;

using testing::eventually;

// The encoder tests and feature probes as on a computer where one encoder works (none:
// libx264) and the tool has no extras; nothing is run.
class OneEncoder final : public stream::TestRuns {
 public:
  explicit OneEncoder(std::string works = "") : works_(std::move(works)) {}
  Result<std::string> run(std::stop_token, const std::vector<std::string>& args, bool, const std::string&) override {
    for (const auto& a : args) {
      if (!works_.empty() && a == works_) return std::string();
    }
    return fail("not here");
  }
  void letOut(std::string_view, const std::vector<std::string>&) override {}
  std::string tool() override { return ""; }

 private:
  std::string works_;
};

using testing::groupsNaming;

bool groupGone(int pgid) { return ::kill(-pgid, 0) == -1 && errno == ESRCH; }

// What the kernel says the threads of the process wait in ("anon_pipe_write", ...), one
// a line.
std::string waitingIn(int pid) {
  std::string out;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    out += testing::fileText(t.path().string() + "/wchan") + "\n";
  }
  return out;
}

// A stream request on a connection of its own with a small receive buffer, read only up
// to the end of the answer's header: a client that stops reading. Closing it with bytes
// unread resets the connection.
class HeldStream {
 public:
  HeldStream(int port, const std::string& target, const std::string& headers = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8686\r\n" + headers + "\r\n";
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return;
    const auto until = std::chrono::steady_clock::now() + kLong;
    while (head_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 100};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;  // one byte at a time: nothing of the body is taken
      if (::recv(fd_, &c, 1, 0) != 1) break;
      head_ += c;
    }
  }
  ~HeldStream() { close(); }
  HeldStream(const HeldStream&) = delete;

  // "HTTP/1.1 200 OK\r\n...", up to the blank line.
  const std::string& head() const { return head_; }
  int status() const { return head_.size() > 12 ? std::stoi(head_.substr(9, 3)) : 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string head_;
};

class StreamRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(media);
    fs::create_directories(secret);
  }
  void TearDown() override {
    if (http) http->stop();
    http.reset();
    server.reset();
    realTools();
  }

  // A clip made by ffmpeg (`extra` beyond the one-second 64x48 H.264/AAC clip), probed
  // as a scan would.
  media::Info& addClip(const std::string& name, const std::string& extra) {
    const std::string path = media + "/" + name;
    EXPECT_TRUE(testing::makeClip(path, extra)) << name;
    auto probed = media::Probe(path);
    EXPECT_TRUE(probed) << (probed ? "" : probed.error().message());
    return addItem(path, probed ? *probed : media::Info{});
  }
  // An item the stand-in scripts play: its record says H.264 and AAC, whatever is in it.
  media::Info& addFake(const std::string& name) {
    const std::string path = media + "/" + name;
    testing::writeFile(path, "not really a video");
    media::Info info;
    info.Video = media::Stream{.Codec = "h264", .Width = 1280, .Height = 720};
    info.Audio = {media::Stream{.Codec = "aac", .Channels = 2}};
    return addItem(path, info);
  }
  media::Info& addItem(const std::string& path, media::Info info) {
    info.Path = path;
    info.ID = media::idFor(path);
    info.Title = fs::path(path).stem().string();
    info.Folder = "media";
    info.Size = static_cast<std::int64_t>(fs::file_size(path));
    items.push_back(info);
    return items.back();
  }

  // A stand-in FFmpeg found before any other, and no other on the search path.
  void fakeFFmpeg(const std::string& body, mode_t mode = 0755) {
    const std::string path = tools / "ffmpeg";
    std::ofstream(path) << body;
    ::chmod(path.c_str(), mode);
    onlyTools();
  }
  // The FFmpeg of the machine again.
  void realTools() {
    proc::testing::SetProgramFolder(std::nullopt);
    if (savedPath) ::setenv("PATH", savedPath->c_str(), 1);
  }
  void onlyTools() {
    proc::testing::SetProgramFolder(tools.path());
    if (!savedPath) savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", tools.path().c_str(), 1);
  }

  // The private folders' pass, which lets every request use the private items.
  class OpenPass final : public PrivatePass {
   public:
    bool privateOK(const http::Request&, std::string_view) const override { return true; }
  };

  // A server over `items`, and `privateItems` in the private folder.
  void start(std::string encoderThatWorks = "") {
    ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", items));
    ASSERT_TRUE(testing::writeLibraryIndex(data / "private.v1.json", privateItems));
    tests = std::make_unique<OneEncoder>(std::move(encoderThatWorks));
    Config cfg;
    cfg.MediaDirs = std::vector<std::string>{media};
    cfg.PrivateDirs = {secret};
    ServerParts parts{.ffmpegTests = tests.get()};
    parts.privatePass = &openPass;
    auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    server = std::move(*made);
    auto l = http::Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(l);
    port = l->port();
    auto s = http::HttpServer::start(std::move(*l), server->handler());
    ASSERT_TRUE(s);
    http = std::move(*s);
  }

  std::optional<testing::Answer> get(const media::Info& item, const std::string& query) {
    return testing::request(http->address(), "GET", target(item, query), "Host: 127.0.0.1:8686\r\n");
  }
  static std::string target(const media::Info& item, const std::string& query) {
    return "/api/media/" + item.ID + "/stream?" + query;
  }

  // Every slot free, and no process of the test's runs left.
  void expectAllEnded() {
    EXPECT_TRUE(eventually([&] { return server->ffmpegSlots().inUse() == 0; })) << server->ffmpegSlots().inUse();
    EXPECT_TRUE(eventually([&] { return groupsNaming(root.path()).empty(); }));
  }

  std::vector<std::string> streamLines() {
    std::vector<std::string> out;
    for (auto& l : log.lines()) {
      if (l.starts_with("stream ")) out.push_back(l);
    }
    return out;
  }

  testing::LogCapture log;
  testing::TempDir data;
  testing::TempDir root;
  testing::TempDir tools;
  std::string media = root / "media";
  std::string secret = root / "secret";
  std::vector<media::Info> items;
  std::vector<media::Info> privateItems;
  OpenPass openPass;
  std::unique_ptr<OneEncoder> tests;
  std::unique_ptr<Server> server;
  std::unique_ptr<http::HttpServer> http;
  int port = 0;
  std::optional<std::string> savedPath;
};

// ffprobe's view of a stream: "codec,width,height" per stream ("codec" for sound), one
// a line (an MPEG-TS program lists its streams again: each is named once).
std::string probeStreams(const std::string& file) {
  const std::string cmd = "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + file + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
      const std::string line = buf;
      if (line != "\n" && out.find(line) == std::string::npos) out += line;
    }
    ::pclose(p);
  }
  return out;
}

TEST_F(StreamRoute, RemuxAndTranscodeGiveWhatThePlanPlanned) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const media::Info clip = addClip("clip.mp4", "-t 2 -vf scale=1280:720");
  ASSERT_EQ(clip.Video->Height, 720);
  start();
  struct Case {
    const char* what;
    std::string query;
    const char* type;
    std::string streams;  // as ffprobe lists them
  } cases[] = {
      {"a remux copies the video", "a=0&ac=copy&bs=-1&h=0&start=0.000&tm=false&vc=true", "video/mp4",
       "h264,1280,720\naac\n"},
      {"a transcode to 360 lines", "a=0&ac=aac&bs=-1&h=360&start=0.000&tm=false&vc=false", "video/mp4",
       "h264,640,360\naac\n"},
      {"MPEG-TS", "a=0&ac=aac&bs=-1&h=360&start=0.000&tm=false&vc=false&fmt=ts", "video/mp2t",
       "h264,640,360\naac\n"},
      {"Matroska", "a=0&ac=aac&bs=-1&h=360&start=0.000&tm=false&vc=false&fmt=mkv", "video/x-matroska",
       "h264,640,360\naac\n"},
  };
  for (const Case& c : cases) {
    auto a = get(clip, c.query);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->status, 200) << c.what << ": " << a->body;
    EXPECT_EQ(a->headers.get("Content-Type"), c.type) << c.what;
    EXPECT_EQ(a->headers.get("Cache-Control"), "no-store") << c.what;
    const std::string out = root / "out";
    testing::writeFile(out, a->body);
    EXPECT_EQ(probeStreams(out), c.streams) << c.what;
    expectAllEnded();
  }
  EXPECT_EQ(streamLines(), std::vector<std::string>{});
}

TEST_F(StreamRoute, NegativeStartOrAudioPositionIsRefused) {
  const media::Info item = addFake("a.mkv");
  fakeFFmpeg("#!/bin/sh\nprintf data\n");
  start();
  for (const char* query : {"start=-1", "a=-1", "start=-0.5&a=0"}) {
    auto a = get(item, query);
    ASSERT_TRUE(a) << query;
    EXPECT_EQ(a->status, 400) << query;
    EXPECT_EQ(a->body, "bad parameters\n") << query;
  }
  EXPECT_EQ(server->ffmpegSlots().inUse(), 0);
}

// Output that never ends: the run is held by its client.
constexpr const char* kEndless = "#!/bin/sh\nwhile :; do printf '0123456789abcdef0123456789abcdef'; done\n";

TEST_F(StreamRoute, AFourthStreamOfOneDeviceIsBusyWhileThreeRun) {
  const media::Info item = addFake("a.mkv");
  fakeFFmpeg(kEndless);
  start();
  const std::string device = "X-Vimbrel-Device: 0123456789abcdef\r\n";
  std::vector<std::unique_ptr<HeldStream>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<HeldStream>(port, target(item, "vc=false"), device));
    EXPECT_EQ(held.back()->status(), 200) << held.back()->head();
  }
  EXPECT_EQ(server->ffmpegSlots().inUse(), 3);
  auto fourth = testing::request(http->address(), "GET", target(item, "vc=false"),
                                 "Host: 127.0.0.1:8686\r\n" + device);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->status, 503);
  EXPECT_EQ(fourth->headers.get("Retry-After"), "5");
  EXPECT_EQ(fourth->body, "Vimbrel is busy converting for other screens. Try again in a moment.\n");
  // Another device still has its share.
  HeldStream other(port, target(item, "vc=false"), "X-Vimbrel-Device: fedcba9876543210\r\n");
  EXPECT_EQ(other.status(), 200) << other.head();
  other.close();
  for (auto& h : held) h->close();
  expectAllEnded();
  EXPECT_EQ(streamLines(), std::vector<std::string>{});
}

// The client stops reading while FFmpeg writes; FFmpeg fills its pipe and waits there,
// the handler waits in its write to the client; then the client closes. Both with a
// stand-in that writes for ever and with a real transcode.
TEST_F(StreamRoute, AClientThatLeavesEndsTheRunEvenWhileItsPipeIsFull) {
  struct Case {
    const char* what;
    bool real;
  } cases[] = {{"a stand-in", false}, {"real FFmpeg", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.real) {
      realTools();
      if (!testing::haveFFmpeg()) continue;
    }
    items.clear();
    // The real run copies 20 MB of lossless video: more than the pipe and both sockets
    // hold.
    const media::Info item =
        c.real ? addClip("long.mp4", "-t 30 -vf scale=1280:720 -qp 0") : addFake("a.mkv");
    if (!c.real) fakeFFmpeg(kEndless);
    start();
    HeldStream client(port, target(item, "a=0&ac=copy&vc=true"));
    ASSERT_EQ(client.status(), 200) << client.head();
    std::vector<int> groups;
    ASSERT_TRUE(eventually([&] { return !(groups = groupsNaming(root.path())).empty(); }));
    ASSERT_EQ(groups.size(), 1u);
    // The group's leader is FFmpeg itself; one of its threads waits for room in the pipe.
    EXPECT_TRUE(eventually([&] { return waitingIn(groups[0]).find("pipe_write") != std::string::npos; }));
    client.close();
    EXPECT_TRUE(eventually([&] { return groupGone(groups[0]); }));
    expectAllEnded();
    EXPECT_EQ(streamLines(), std::vector<std::string>{});
    http->stop();
    http.reset();
    server.reset();
  }
}

TEST_F(StreamRoute, AClientThatLeavesARunWithoutOutputEndsIt) {
  const media::Info item = addFake("a.mkv");
  ASSERT_EQ(::mkfifo((tools / "hang").c_str(), 0600), 0);
  // Opening a named pipe that nobody writes waits for ever.
  fakeFFmpeg("#!/bin/sh\nread -r x < \"${0%/*}/hang\"\n");
  start();
  std::vector<int> groups;
  {
    testing::Client client(http->address());
    ASSERT_TRUE(client.send("GET " + target(item, "vc=false") + " HTTP/1.1\r\nHost: 127.0.0.1:8686\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return !(groups = groupsNaming(root.path())).empty(); }));
    EXPECT_EQ(server->ffmpegSlots().inUse(), 1);
  }
  for (int g : groups) EXPECT_TRUE(eventually([&] { return groupGone(g); }));
  expectAllEnded();
  EXPECT_EQ(streamLines(), std::vector<std::string>{});
}

TEST_F(StreamRoute, AnFFmpegThatCannotStartIsAnsweredWithTheReason) {
  const media::Info item = addFake("a.mkv");
  struct Case {
    const char* what;
    const char* script;  // nullptr: no FFmpeg anywhere
    const char* reason;
  } cases[] = {
      {"no FFmpeg anywhere", nullptr, "No such file or directory"},
      {"a program file that is no program", "this is not a program\n", "Exec format error"},
      {"a script whose interpreter is missing", "#!/no/such/shell\n", "No such file or directory"},
  };
  start();
  for (const Case& c : cases) {
    fs::remove(tools / "ffmpeg");
    if (c.script != nullptr) {
      fakeFFmpeg(c.script);
    } else {
      onlyTools();
    }
    auto a = get(item, "vc=false");
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->status, 500) << c.what;
    EXPECT_NE(a->body.find(c.reason), std::string::npos) << c.what << ": " << a->body;
    EXPECT_NE(a->body.find("ffmpeg"), std::string::npos) << c.what << ": " << a->body;
    expectAllEnded();
  }
  EXPECT_EQ(streamLines(), std::vector<std::string>{});
}

TEST_F(StreamRoute, ARunWithoutOutputIsTriedOnceMoreUnlessTheVideoIsCopied) {
  const media::Info item = addFake("a.mkv");
  fakeFFmpeg("#!/bin/sh\necho 'Invalid data found when processing input' >&2\nexit 1\n");
  start();
  struct Case {
    const char* what;
    std::string query;
    std::vector<std::string> lines;
  } cases[] = {
      {"an encoded video, twice",
       "vc=false",
       {"stream a (attempt 1): exit status 1: Invalid data found when processing input",
        "stream a (attempt 2): exit status 1: Invalid data found when processing input"}},
      {"a copied video, once", "vc=true", {"stream a (attempt 1): exit status 1: Invalid data found when processing input"}},
  };
  for (const Case& c : cases) {
    testing::LogCapture lines;
    auto a = get(item, c.query);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->status, 500) << c.what;
    EXPECT_EQ(a->body, "this video could not be converted\n") << c.what;
    std::vector<std::string> got;
    for (auto& l : lines.lines()) {
      if (l.starts_with("stream ")) got.push_back(l);
    }
    EXPECT_EQ(got, c.lines) << c.what;
    expectAllEnded();
  }
}

TEST_F(StreamRoute, AHardwareDecoderThatGivesNothingIsRetriedInSoftware) {
  const media::Info item = addFake("a.mkv");
  // Decoding with the hardware fails; without it, the stream plays.
  fakeFFmpeg(R"(#!/bin/sh
case "$*" in
  *-hwaccel*) echo 'Device creation failed: -3.' >&2; exit 1 ;;
esac
printf 'the stream'
)");
  start("h264_qsv");
  auto a = get(item, "vc=false&ac=aac");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "the stream");
  EXPECT_EQ(streamLines(), std::vector<std::string>{"stream a (attempt 1): exit status 1: Device creation failed: -3."});
  expectAllEnded();
}

TEST_F(StreamRoute, AFailureAfterTheOutputBeganEndsTheAnswerAndIsLogged) {
  const media::Info item = addFake("a.mkv");
  fakeFFmpeg("#!/bin/sh\nprintf 'half a stream'\necho 'Error while decoding stream' >&2\nexit 1\n");
  start();
  auto a = get(item, "vc=false");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "half a stream");
  EXPECT_EQ(streamLines(), std::vector<std::string>{"stream a: exit status 1: Error while decoding stream"});
  expectAllEnded();
}

// A private item is named by its id in the log, and its path and file name are gone
// from FFmpeg's words there.
TEST_F(StreamRoute, APrivateItemIsLoggedByItsIdOnly) {
  const std::string path = secret + "/Diary/holiday 2026.mkv";
  fs::create_directories(secret + "/Diary");
  testing::writeFile(path, "not really a video");
  media::Info info;
  info.Path = path;
  info.ID = media::idFor(path);
  info.Title = "Holiday";
  info.Folder = "Diary";
  info.Home = true;
  info.Video = media::Stream{.Codec = "h264", .Width = 1280, .Height = 720};
  privateItems.push_back(info);
  fakeFFmpeg(R"(#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = -i ] && in=$2; shift; done
echo "$in: Invalid data found" >&2
echo "Error opening ${in##*/}." >&2
exit 1
)");
  start();
  auto a = get(info, "vc=true");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
  const std::string id = info.ID;
  EXPECT_EQ(streamLines(), std::vector<std::string>{"stream " + id + " (attempt 1): exit status 1: " + id +
                                                    ": Invalid data found\\x0aError opening " + id + "."});
  expectAllEnded();
}

// The row now playing lists for the test's own address and the item, once the meter has
// turned its bytes into a rate; null until then.
std::optional<boost::json::object> nowRow(const std::string& address, const std::string& viewer) {
  auto a = testing::request(address, "GET", "/api/now", "Host: 127.0.0.1:8686\r\n");
  if (!a || a->status != 200) return std::nullopt;
  auto list = json::parse(a->body);
  if (!list || !list->is_array()) return std::nullopt;
  for (const auto& row : list->as_array()) {
    const auto& o = row.as_object();
    if (o.contains("id") && o.at("id") == viewer.c_str()) return o;
  }
  return std::nullopt;
}

// A person watching a converted stream on the server computer is listed with the rate
// the meter measures; the owner's stop ends the stream that is flowing (its FFmpeg gone,
// its slot free), and the viewer's next request is refused.
TEST_F(StreamRoute, AStoppedViewersRunningStreamEndsAndItsNextRequestIsRefused) {
  const media::Info item = addFake("watched.mkv");
  // Output without end: 64 KiB pieces, as fast as the client takes them.
  fakeFFmpeg("#!/bin/sh\ns=x\nfor i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do s=\"$s$s\"; done\n"
             "while :; do printf '%s' \"$s\" || exit 1; done\n");
  start();
  const std::string query = "a=0&ac=aac&bs=-1&h=360&start=0.000&tm=false&vc=false";
  testing::Client watcher(http->address());
  ASSERT_TRUE(watcher.send("GET " + target(item, query) + " HTTP/1.1\r\nHost: 127.0.0.1:8686\r\n\r\n"));
  // The player reads all it is sent until the server ends the answer.
  std::atomic<bool> ended{false};
  std::jthread reader([&] {
    (void)watcher.skip(std::uint64_t{1} << 50, kLong);
    ended = true;
  });

  const std::string viewer = "127.0.0.1|" + item.ID;
  std::optional<boost::json::object> row;
  ASSERT_TRUE(eventually([&] {
    row = nowRow(http->address(), viewer);
    return row && row->at("kbps").to_number<std::int64_t>() > 0;
  })) << "the viewer is never listed with a rate";
  EXPECT_EQ(row->at("how"), "converted");
  EXPECT_EQ(row->at("where"), "This computer");
  EXPECT_EQ(row->at("title"), "watched");

  auto stop = testing::request(http->address(), "POST", "/api/now/stop?id=" + std::string("127.0.0.1%7C") + item.ID,
                               "Host: 127.0.0.1:8686\r\nContent-Type: application/json\r\n");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 204) << stop->body;
  EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the stopped stream still flows";
  expectAllEnded();

  auto again = get(item, query);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 410);
  EXPECT_EQ(again->body, "stopped by the owner\n");
  EXPECT_FALSE(nowRow(http->address(), viewer)) << "a stopped viewer is not listed";
}

}  // namespace
}  // namespace vimbrel::server
