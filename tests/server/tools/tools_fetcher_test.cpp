/*
 * Runs the tools fetcher against small zip archives built on the spot, then checks the files,
 * status, log lines and retries that result. makeZip turns entries into archive bytes and buildOf
 * derives the expected size and digest from them, so a test can serve different bytes to force a
 * mismatch. Rig hands the fetcher its folder, disk and recorded waits, which lets ensureTools run
 * through its retries without sleeping. Progress is visible only in mid-download, so that test
 * runs fetchTools on a second thread against a server that holds back part of the body.
 */
#include "server/tools/tools_fetcher.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/os.h"
#include "base/text.h"
#include "proc/proc.h"
#include "proc/testing.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A name ending in '/' becomes a folder and its body goes unused. With `symlink` set, the body is
// the path the link points to.
struct Entry {
  std::string name;
  std::string body;
  bool symlink = false;
};

// The two programs as the build would hold them: scripts that hand over to the system's.
std::string script(const std::string& tool) { return "#!/bin/sh\nexec /usr/bin/" + tool + " \"$@\"\n"; }
// The copy under doc/ is a decoy: it shares a program's base name but lies outside bin/.
// Installing it would break the content check, which expects the script text.
std::vector<Entry> goodEntries() {
  return {{"ffmpeg-9.1-build/", ""},
          {"ffmpeg-9.1-build/bin/ffmpeg", script("ffmpeg")},
          {"ffmpeg-9.1-build/bin/ffprobe", script("ffprobe")},
          {"ffmpeg-9.1-build/doc/ffmpeg", "not this one"}};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of its statement, so the bytes are on file before
// the mode changes. Setting the mode explicitly keeps the umask out of the result.
void writeFile(const std::string& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, mode);
}

// libzip writes to a path here, so the archive is made in a temporary folder and read back as
// bytes.
std::string makeZip(const std::vector<Entry>& entries) {
  testing::TempDir dir;
  const std::string path = dir / "made.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const Entry& e : entries) {
    zip_int64_t index = -1;
    if (e.name.ends_with('/')) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the buffer owned by the caller. libzip reads it only in zip_close, so
      // `entries` has to stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(z, e.body.data(), e.body.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    EXPECT_GE(index, 0) << e.name;
    // Unix modes sit in the upper 16 bits of the external attributes. A regular file with 0755 is
    // 0x81ED, stored as 0x81ED0000. The type bits matter as much as the permissions: they are what
    // marks an entry as a symbolic link.
    const zip_uint32_t mode = e.symlink ? (S_IFLNK | 0777) : e.name.ends_with('/') ? (S_IFDIR | 0755) : (S_IFREG | 0755);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  // Nothing is written to the path before zip_close, so reading the file back has to come after
  // it.
  EXPECT_EQ(zip_close(z), 0);
  return readFile(path);
}

std::string sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // `len` receives the digest's real length, 32 bytes for SHA-256, which is less than the buffer
  // holds. Only those bytes are turned into hex, giving 64 digits.
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return text::hexLower(std::span<const unsigned char>(md, len));
}

// Size and digest describe `zip`, not what the server sends. Tests of damaged downloads rely on
// this and alter only the served copy or the digest.
ToolsBuild buildOf(const std::string& url, const std::string& zip) {
  return ToolsBuild{.url = url, .size = static_cast<std::int64_t>(zip.size()), .sha256 = sha256(zip), .version = "9.1"};
}

// Gives -1 when stat fails, which equals no real mode, so a missing file fails the comparison. The
// mask drops the file type but keeps the set-id and sticky bits along with the permissions.
int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Collects the two kinds of working file a fetch can leave: the archive (.zip) and a half-written
// program (.part).
std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& name : testing::TempDir::namesIn(folder)) {
    if (name.ends_with(".zip") || name.ends_with(".part")) out.push_back(name);
  }
  return out;
}

// A disk that is full for the files whose names end with `suffix`: their writes fail.
class FullDisk final : public ToolsDisk {
 public:
  explicit FullDisk(std::string suffix) : suffix_(std::move(suffix)) {}
  Result<void> makeFolder(const std::string& folder) override { return systemToolsDisk().makeFolder(folder); }
  // The real file is created even when its writes are going to fail, so the fetcher has something
  // to clean up. With the suffix "ffprobe.part", the archive and ffmpeg.part are written normally
  // and only the second program fails.
  Result<std::unique_ptr<ToolsFile>> create(const std::string& path, ToolsFileKind kind) override {
    auto made = systemToolsDisk().create(path, kind);
    if (!made || !path.ends_with(suffix_)) return made;
    struct Full final : ToolsFile {
      std::unique_ptr<ToolsFile> inner;
      std::string path;
      Result<void> write(std::string_view) override { return fail("write " + path + ": " + os::errnoText(ENOSPC)); }
      Result<void> close() override { return inner->close(); }
    };
    auto full = std::make_unique<Full>();
    full->inner = std::move(*made);
    full->path = path;
    return std::unique_ptr<ToolsFile>(std::move(full));
  }

 private:
  std::string suffix_;
};

// One fetcher over a tools folder of the test's, with the waits recorded instead of
// slept, and the state it shows at each wait. Attempts stop after `attempts` waits.
struct Rig {
  testing::TempDir data;
  // Built from `data`, so it must be declared after it. The folder itself is not created here;
  // tests that need it beforehand make it themselves.
  std::string folder = data / "tools";
  Latch ready;
  std::vector<milliseconds> waits;
  std::vector<std::optional<ToolsStatus>> shownWhileWaiting;
  std::size_t attempts = 5;
  std::unique_ptr<ToolsFetcher> fetcher;

  // The waits noted instead of waited, and what the status showed during each.
  struct Turns final : ToolsTurns {
    explicit Turns(Rig& s) : stand(s) {}
    bool missing() const override { return isMissing(); }
    // Called by the fetcher between attempts; false ends the retries. With `attempts` at 5, the
    // count after the push is 1 to 4 for the waits that continue and 5 for the one that stops, so
    // five attempts give five recorded waits.
    bool wait(milliseconds d, std::stop_token) override {
      stand.waits.push_back(d);
      stand.shownWhileWaiting.push_back(stand.fetcher->status());
      return stand.waits.size() < stand.attempts;
    }
    Rig& stand;
    std::function<bool()> isMissing;
  };
  Turns turns{*this};

  // `missing` answers true unless a test says otherwise, so a download goes ahead even on a
  // machine that has the programs. The disk is held by reference and must outlive the use of the
  // fetcher.
  ToolsFetcher& make(ToolsBuild build, ToolsDisk& disk = systemToolsDisk(), std::function<bool()> missing = [] {
    return true;
  }) {
    turns.isMissing = std::move(missing);
    fetcher = std::make_unique<ToolsFetcher>(ToolsFetcher::Needs{
        .folder = folder,
        .build = std::move(build),
        .toolsReady = ready,
        .turns = turns,
        .disk = disk,
    });
    return *fetcher;
  }
};

TEST(ToolsFetcher, GoodDownloadLandsBothProgramsAndRaisesTheLatch) {
  auto fake = testing::FakeService::start();
  const std::string zip = makeZip(goodEntries());
  fake->on("/tools.zip", {.contentType = "application/zip", .body = zip});
  Rig rig;
  // What an interrupted attempt left behind goes first.
  fs::create_directories(rig.folder);
  // Both names look like working files of a fetch, so the exact folder listing below fails if
  // either survives.
  writeFile(rig.folder + "/ffmpeg.part", "half a program");
  writeFile(rig.folder + "/ffmpeg-0123.zip", "half an archive");

  testing::LogCapture logs;
  ToolsFetcher& f = rig.make(buildOf(fake->base() + "/tools.zip", zip));
  f.ensureTools({});

  EXPECT_TRUE(rig.ready.raised());
  EXPECT_EQ(f.status(), std::nullopt);
  EXPECT_TRUE(rig.waits.empty());
  EXPECT_THAT(logs.lines(), ::testing::Contains("video tools 9.1 fetched"));
  EXPECT_EQ(testing::TempDir::namesIn(rig.folder), (std::set<std::string>{"ffmpeg", "ffprobe"}));
  // create_directories made this folder with default permissions, so 0700 shows that a fetch also
  // tightens a folder that already exists.
  EXPECT_EQ(modeOf(rig.folder), 0700);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    EXPECT_EQ(modeOf(rig.folder + "/" + tool), 0755) << tool;
    EXPECT_EQ(readFile(rig.folder + "/" + tool), script(tool)) << tool;
  }
  // Running the installed script proves it is executable. It hands over to /usr/bin/ffmpeg, so the
  // test machine needs that program.
  auto [out, ran] = proc::Command({}, rig.folder + "/ffmpeg", {"-version"}).Output();
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_THAT(out, ::testing::StartsWith("ffmpeg version"));
  proc::SetTools("");
}

TEST(ToolsFetcher, NothingIsDownloadedWhenTheToolsAreFound) {
  auto fake = testing::FakeService::start();
  Rig rig;
  // The tool runner's own lookup: the test machine has both programs.
  ASSERT_FALSE(toolsMissing());
  // Passes the real lookup instead of the constant true. The build's contents are never used: the
  // checks below expect no request and not even a tools folder.
  ToolsFetcher& f = rig.make(buildOf(fake->base() + "/tools.zip", "x"), systemToolsDisk(), toolsMissing);
  f.ensureTools({});
  EXPECT_TRUE(fake->log().empty());
  EXPECT_FALSE(fs::exists(rig.folder));
  EXPECT_EQ(f.status(), std::nullopt);
}

TEST(ToolsFetcher, ToolsAreMissingWhenEitherIsNowhere) {
  // The programs' folder, the search path and the tools folder, each of the test's.
  testing::TempDir beside, path, tools;
  const char* oldPath = std::getenv("PATH");
  // Copied at once, because the setenv that follows may invalidate the pointer getenv returned.
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  ::setenv("PATH", path.path().c_str(), 1);
  proc::testing::SetProgramFolder(beside.path());
  const struct {
    const char* name;
    std::vector<std::string> onPath, inTools;
    bool missing;
  } cases[] = {
      {"ffmpeg on the path, ffprobe in the tools folder", {"ffmpeg"}, {"ffprobe"}, false},
      {"both in the tools folder", {}, {"ffmpeg", "ffprobe"}, false},
      {"ffprobe nowhere", {"ffmpeg"}, {}, true},
      {"neither anywhere", {}, {}, true},
  };
  for (const auto& c : cases) {
    // The cases share both folders, so programs from the previous case are removed first;
    // otherwise "ffprobe nowhere" would find the one left by the case before it.
    for (const auto& dir : {path.path(), tools.path()}) {
      for (const auto& name : testing::TempDir::namesIn(dir)) fs::remove(dir + "/" + name);
    }
    for (const auto& t : c.onPath) writeFile(path / t, script(t), fs::perms(0755));
    for (const auto& t : c.inTools) writeFile(tools / t, script(t), fs::perms(0755));
    proc::SetTools(tools.path());
    EXPECT_EQ(toolsMissing(), c.missing) << c.name;
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  // The search path, program folder and tools folder belong to the whole process, so they are
  // reset before later tests look anything up.
  proc::testing::SetProgramFolder(std::nullopt);
  proc::SetTools("");
}

// Index 0 is the wait after the first failure. From index 3 on the wait stays at 60 minutes,
// however many attempts follow.
TEST(ToolsFetcher, RetryWaitsGrowToAnHour) {
  const std::vector<milliseconds> want{1min, 5min, 15min, 60min, 60min, 60min};
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(toolsRetryWait(k), want[k]) << k;
}

// Every failed attempt is logged, shown as failed while the next one waits, retried after
// the next wait, leaves no archive or half program behind, and never touches a program
// that works.
TEST(ToolsFetcher, FailedAttemptsAreLoggedAndRetried) {
  auto entriesWith = [](std::vector<Entry> e) { return e; };
  const struct {
    const char* name;
    std::vector<Entry> entries;
    int status = 200;
    int extraBytes = 0;  // served beyond (or, negative, short of) the archive
    bool wrongDigest = false;
    const char* fullFor = nullptr;  // the disk is full for files whose names end so
    bool notAZip = false;
    std::string error;  // a pattern; {n} is the archive's size, {s} its size as served
  } cases[] = {
      {.name = "not found", .entries = goodEntries(), .status = 404, .error = "download: 404 Not Found"},
      {.name = "one byte short", .entries = goodEntries(), .extraBytes = -1,
       .error = "download: {s} bytes, expected {n}"},
      {.name = "too long", .entries = goodEntries(), .extraBytes = 100000,
       .error = "download: [0-9]+ bytes, expected {n}"},
      {.name = "wrong digest", .entries = goodEntries(), .wrongDigest = true,
       .error = "download does not match its checksum"},
      {.name = "not an archive", .entries = {}, .notAZip = true, .error = "the download is not a readable archive: .+"},
      {.name = "no ffprobe", .entries = entriesWith({{"build/bin/ffmpeg", script("ffmpeg")}}),
       .error = "the download has no ffmpeg or ffprobe"},
      {.name = "programs outside bin", .entries = {{"build/ffmpeg", script("ffmpeg")}, {"build/ffprobe", script("ffprobe")}},
       .error = "the download has no ffmpeg or ffprobe"},
      {.name = "an entry that climbs out",
       .entries = {{"../bin/ffmpeg", script("ffmpeg")}, {"bin/ffprobe", script("ffprobe")}},
       .error = "the download holds an entry outside its folder: \"\\.\\./bin/ffmpeg\""},
      {.name = "a symbolic link",
       .entries = {{"bin/ffprobe", script("ffprobe")}, {"bin/ffmpeg", "/bin/sh", true}},
       .error = "the download holds a symbolic link: \"bin/ffmpeg\""},
      {.name = "disk full for the archive", .entries = goodEntries(), .fullFor = ".zip",
       .error = "write .*/ffmpeg-[0-9a-f]+\\.zip: No space left on device"},
      {.name = "disk full for the second program", .entries = goodEntries(), .fullFor = "ffprobe.part",
       .error = "write .*/ffprobe\\.part: No space left on device"},
  };
  // One server is used for all cases. Its answer is replaced and its log cleared each time, so the
  // request count below covers a single case.
  auto fake = testing::FakeService::start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 400 bytes are served unchanged and the build is derived from them, so size and digest
    // both match and the failure comes from opening the archive.
    const std::string zip = c.notAZip ? std::string(400, 'x') : makeZip(c.entries);
    std::string served = zip;
    // For a 900-byte archive and -1, 899 bytes are served while the build still expects 900.
    if (c.extraBytes < 0) served.resize(zip.size() - static_cast<std::size_t>(-c.extraBytes));
    if (c.extraBytes > 0) served += std::string(static_cast<std::size_t>(c.extraBytes), 'x');
    fake->on("/tools.zip", {.status = c.status, .contentType = "application/zip", .body = served});
    fake->clearLog();
    ToolsBuild build = buildOf(fake->base() + "/tools.zip", zip);
    // The size stays right, so the digest is the only thing that can fail.
    if (c.wrongDigest) build.sha256 = sha256("another archive");

    Rig rig;
    fs::create_directories(rig.folder);
    // Stands for a program installed earlier. Its bytes and mode are compared after the attempts,
    // including the case where the new ffmpeg was written before ffprobe failed.
    const std::string working = "#!/bin/sh\necho a working program\n";
    writeFile(rig.folder + "/ffmpeg", working, fs::perms(0755));
    // No file here has a name ending in a newline, so that suffix makes the disk behave normally.
    FullDisk full(c.fullFor != nullptr ? c.fullFor : "\n");
    testing::LogCapture logs;
    ToolsFetcher& f = rig.make(build, full);
    f.ensureTools({});

    EXPECT_EQ(rig.waits, (std::vector<milliseconds>{1min, 5min, 15min, 60min, 60min}));
    for (const auto& shown : rig.shownWhileWaiting) EXPECT_EQ(shown, (ToolsStatus{.state = "failed", .pct = 0}));
    EXPECT_EQ(f.status(), (ToolsStatus{.state = "failed", .pct = 0}));
    EXPECT_FALSE(rig.ready.raised());
    // One request per attempt: a failed archive is fetched afresh, not reused.
    EXPECT_EQ(fake->logged("/tools.zip").size(), 5u);
    EXPECT_THAT(leftovers(rig.folder), ::testing::IsEmpty());
    EXPECT_EQ(readFile(rig.folder + "/ffmpeg"), working);
    EXPECT_EQ(modeOf(rig.folder + "/ffmpeg"), 0755);

    std::string pattern = c.error;
    // Fills in the sizes known only now. With 900 and 899 bytes, "{s} bytes, expected {n}" becomes
    // "899 bytes, expected 900". The "too long" case leaves the received count open.
    pattern = std::regex_replace(pattern, std::regex("\\{n\\}"), std::to_string(zip.size()));
    pattern = std::regex_replace(pattern, std::regex("\\{s\\}"), std::to_string(served.size()));
    std::vector<std::string> lines;
    for (const auto& line : logs.lines()) {
      if (line.starts_with("video tools")) lines.push_back(line);
    }
    const char* waits[] = {"1m0s", "5m0s", "15m0s", "1h0m0s", "1h0m0s"};
    ASSERT_EQ(lines.size(), std::size(waits));
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // regex_match has to cover the whole line, so extra text before or after the expected
      // message also fails.
      EXPECT_TRUE(std::regex_match(lines[k], std::regex("video tools: " + pattern + " \\(trying again in " +
                                                        waits[k] + "\\)")))
          << lines[k];
    }
  }
}

// An HTTP server on 127.0.0.1 for one request: it sends the answer's head and the first
// `first` bytes of its body, then the rest once let go.
class HeldServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // socket is already listening before the thread starts, so a client may connect before accept is
  // reached.
  HeldServer(std::string body, std::size_t first) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, body = std::move(body), first, go = released_.get_future()]() mutable {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // The request may arrive in several pieces, so it reads until the blank line that ends the
      // headers. A closed connection or read error also ends the loop.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // Content-Length names the full body, so after the first part the client keeps waiting for
      // the rest.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      (void)os::writeAll(c, head + body.substr(0, first));  // a failed write fails the fetch
      go.wait();
      (void)os::writeAll(c, std::string_view(body).substr(first));
      ::close(c);
    });
  }
  ~HeldServer() {
    release();
    ::shutdown(fd_, SHUT_RDWR);  // wakes an accept that never got its request
    // The thread still uses the listening socket, so it is joined before the descriptor is closed.
    // The release above comes first, or a thread holding the body would never finish.
    thread_.join();
    ::close(fd_);
  }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tools.zip"; }
  void release() {
    // Setting a promise twice throws, and the destructor calls this again after a test has
    // released, so only the first call counts.
    if (!let_) released_.set_value();
    let_ = true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::promise<void> released_;
  bool let_ = false;
  std::thread thread_;
};

TEST(ToolsFetcher, ProgressShowsTheShareOfTheArchiveThatArrived) {
  const std::string zip = makeZip(goodEntries());
  ASSERT_GT(zip.size(), 100u);
  // Rounds up: for 501 bytes this gives 201, which is 40.1 %, while 200 would be 39.9 % and show
  // as 39. Above 100 bytes, one byte is under 1 %, so rounding up cannot reach 41.
  HeldServer server(zip, (zip.size() * 40 + 99) / 100);  // the first byte count that is 40 %
  Rig rig;
  ToolsFetcher& f = rig.make(buildOf(server.url(), zip));

  std::promise<Result<void>> done;
  // fetchTools blocks until the body is complete, so it needs its own thread while this one polls
  // the status. The promise carries its result back.
  std::thread attempt([&] { done.set_value(f.fetchTools()); });
  // Waits for the held body to be counted; the bound only catches a hang.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (f.status() != ToolsStatus{.state = "downloading", .pct = 40} && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends the
  // process.
  EXPECT_EQ(f.status(), (ToolsStatus{.state = "downloading", .pct = 40}));
  // Must come before the join, since the attempt is waiting for the bytes this lets go.
  server.release();
  attempt.join();
  auto fetched = done.get_future().get();
  EXPECT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(f.status(), (ToolsStatus{.state = "downloading", .pct = 100}));  // ensureTools clears it
}

}  // namespace
}  // namespace vimbrel::server
