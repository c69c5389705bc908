// vimbrel-connect itself: its command line, its refusal of a damaged database, a crash
// in the middle of a stream of registers, and HTTPS with a certificate of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "net/client.h"
#include "service_rig.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/tls_service.h"

namespace vimbrel::connect_service::testing {
namespace {

using vimbrel::testing::eventually;
using vimbrel::testing::fileText;
using vimbrel::testing::TempDir;

// Runs the real binary as a child process and talks to it over sockets, with stamps taken from the
// system clock because the child has no clock a test could move. Program starts the child and
// sends its standard error to a file. Tests listen on port 0, so address() must come first: it
// waits for the line that names the port. A test then sends requests, ends the child with a
// signal, and reads the result from wait(). The crash test starts a second child on the same data
// directory.
std::int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The program started with these arguments, its standard error in a file.
class Program {
 public:
  // Takes args by value so that the binary's path can go in front as argv[0]. The child points its
  // standard error at errFile and becomes the program; the parent only keeps the pid.
  Program(std::vector<std::string> args, std::string errFile) : errFile_(std::move(errFile)) {
    args.insert(args.begin(), VIMBREL_CONNECT_BINARY);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      // The copy that dup2 makes on descriptor 2 stays open across execv, while fd itself closes
      // because of O_CLOEXEC. _exit leaves without running the test process's exit handlers or
      // flushing its copied buffers a second time.
      if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
      std::vector<char*> argv;
      // The pointers lead into args, which must not change from here until execv.
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    // A test that stops early must not leave the program running. Once the child is reaped its pid
    // may belong to another process, so no signal is sent then.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  // A copy would kill and wait for the same child a second time.
  Program(const Program&) = delete;

  // The address it listens on for the scheme ("http" or "https"), once it says so; ""
  // when it ended first or said nothing for a long time.
  std::string address(const std::string& scheme) {
    const std::regex line("listening on " + scheme + "://([0-9.]+:[0-9]+)");
    // The matches point into err, so both are declared out here and outlive the lambda that fills
    // them.
    std::smatch m;
    std::string err;
    // Checking exited() as well ends the wait at once when the program fails to start, instead of
    // using up the whole time.
    const bool said = eventually([&] {
      err = fileText(errFile_);
      return std::regex_search(err, m, line) || exited();
    });
    // The wait may have ended because the program exited, so the line is looked for again before m
    // is used.
    if (!said || !std::regex_search(err, m, line)) return "";
    return m[1];
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Its exit status (or 128 + the signal that ended it), waited for.
  int wait() {
    // A child can be waited for only once. The status is kept, so later calls, and a call after
    // exited() has seen the end, return the same number.
    if (!reaped_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      // A program ended by SIGKILL, signal 9, gives 128 + 9 = 137, which cannot be mistaken for a
      // small exit status such as 2.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  std::string errors() const { return fileText(errFile_); }

 private:
  bool exited() {
    if (reaped_) return true;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this never blocks.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  std::string errFile_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

std::optional<vimbrel::testing::Answer> post(const std::string& address, const std::string& path,
                                             const std::string& body) {
  return vimbrel::testing::request(address, "POST", path, "Content-Type: application/json\r\n", body);
}

TEST(ConnectServiceProgram, AUsageErrorExits2WithASentence) {
  TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"-data", dir.path(), "-window", "soon"},
                                               {"-data", dir.path(), "-tls-addr", "127.0.0.1:0"}}) {
    Program p(args, dir / "err.txt");
    // Waiting first also makes sure that the error file is complete before it is read.
    EXPECT_EQ(p.wait(), 2);
    EXPECT_NE(p.errors().find("connect service: "), std::string::npos) << p.errors();
    EXPECT_NE(p.errors().find("usage: vimbrel-connect"), std::string::npos) << p.errors();
  }
}

TEST(ConnectServiceProgram, ServesAndStopsOnSigterm) {
  TempDir dir;
  Program p({"-data", dir.path(), "-addr", "127.0.0.1:0"}, dir / "err.txt");
  const std::string address = p.address("http");
  ASSERT_FALSE(address.empty()) << p.errors();
  const TestServer a = TestServer::make(1);
  auto reg = post(address, "/v1/register", a.registerJson(wallSeconds(), "a:1"));
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->status, 200) << reg->body;
  auto found = post(address, "/v1/find", a.findJson());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(member(found->body, "address"), "a:1");
  // 5000 letters are too many for a register, though the report route takes far more: the bound
  // depends on the route.
  auto large = post(address, "/v1/register", R"({"id":")" + std::string(5000, 'a') + R"("})");
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(member(large->body, "error"), "the request is too large");
  auto page = vimbrel::testing::request(address, "GET", "/tv");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->headers.get("Content-Security-Policy"), "default-src 'none'");
  p.signal(SIGTERM);
  // Zero shows that the program caught the signal and shut down in order; dying from SIGTERM
  // itself would give 128 + 15 = 143.
  EXPECT_EQ(p.wait(), 0) << p.errors();
}

TEST(ConnectServiceProgram, RefusesToStartOnADamagedDatabase) {
  TempDir dir;
  // Random bytes lack the header that an SQLite file begins with.
  const std::string noise = crypto::randomBytes(8192).value();
  ASSERT_TRUE(vimbrel::testing::writeFile(dir / "connect.db", noise));
  Program p({"-data", dir.path(), "-addr", "127.0.0.1:0"}, dir / "err.txt");
  EXPECT_NE(p.wait(), 0);
  EXPECT_NE(p.errors().find("connect.db is not a sound database"), std::string::npos) << p.errors();
  EXPECT_EQ(p.errors().find("listening"), std::string::npos) << p.errors();
  // The damaged file must stay as it was, byte for byte, and not be replaced by an empty database.
  EXPECT_EQ(fileText(dir / "connect.db"), noise);
}

TEST(ConnectServiceProgram, EveryAcknowledgedRegisterOutlivesASigkill) {
  TempDir dir;
  const std::string data = dir / "data";
  std::filesystem::create_directory(data);
  // The threads below share one client address, so the default of 30 registers a minute would stop
  // them long before 100.
  std::vector<std::string> args = {"-data", data, "-addr", "127.0.0.1:0", "-limit-register", "1000000"};
  auto program = std::make_unique<Program>(args, dir / "err1.txt");
  const std::string service = program->address("http");
  ASSERT_FALSE(service.empty()) << program->errors();

  std::mutex mu;
  std::vector<std::pair<TestServer, std::string>> acknowledged;
  std::atomic<int> count{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const net::Client curl(std::chrono::seconds(60));
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it. The rest is shared by reference, so the
    // threads must be joined before these variables go away.
    threads.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        TestServer s = TestServer::make(static_cast<char>(1 + t));
        // Thread and turn make the text unique, for example "2:17:pad:pad", so each register
        // creates a new record. The id and key follow from the code and have to be worked out
        // again after it changes.
        s.code = connect::codeOf(std::to_string(t) + ":" + std::to_string(i) + ":pad:pad");
        s.id = connect::recordId(s.code);
        s.key = connect::recordKey(s.code);
        const std::string address = "host-" + std::to_string(t) + "-" + std::to_string(i) + ":1";
        // libcurl's client: the program may vanish between a request and its answer.
        auto r = curl.get(net::Get{.url = "http://" + service + "/v1/register",
                                   .headers = {{"Content-Type", "application/json"}},
                                   .maxBody = 4096,
                                   .postBody = s.registerJson(wallSeconds(), address)});
        if (!r) return;  // the program is gone
        if (r->status == 200) {
          // Only registers answered with 200 go on the list, because the promise covers those
          // alone. One cut off before its answer may or may not have been stored.
          std::lock_guard lock(mu);
          acknowledged.emplace_back(s, address);
          ++count;
        }
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return count.load() >= 100; }));
  // The threads are still sending at this point, so the kill can land in the middle of a write.
  // Setting stop first would take that away.
  program->signal(SIGKILL);
  EXPECT_EQ(program->wait(), 128 + SIGKILL);
  stop = true;
  for (std::thread& t : threads) t.join();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data + "/connect.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  // Checked before the program starts again, so the result speaks for the file the crash left
  // behind. A sound database gives a single row saying "ok".
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))), "ok");
  // The statement has to go first, as sqlite3_close refuses while one is still open.
  sqlite3_finalize(check);
  sqlite3_close(db);

  // The old Program is destroyed by this assignment, but it was already waited for, so its
  // destructor sends no signal.
  program = std::make_unique<Program>(args, dir / "err2.txt");
  const std::string again = program->address("http");
  ASSERT_FALSE(again.empty()) << program->errors();
  std::lock_guard lock(mu);
  ASSERT_GE(acknowledged.size(), 100u);
  for (const auto& [s, addr] : acknowledged) {
    auto r = vimbrel::testing::request(again, "GET", "/v1/record?id=" + s.id);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 200) << addr;
    connect::RecordAnswer answer;
    ASSERT_TRUE(json::decode(r->body, answer).has_value());
    // Opening the box with the record's own key proves that the content survived, not just the
    // row.
    EXPECT_EQ(connect::openRecord(answer, s.key).value(), addr);
  }
}

TEST(ConnectServiceProgram, ServesHttpsWithItsCertificate) {
  TempDir dir;
  std::optional<vimbrel::testing::TestAuthority> authority = vimbrel::testing::TestAuthority::make(dir.path());
  ASSERT_TRUE(authority.has_value());
  Program p({"-data", dir.path(), "-addr", "127.0.0.1:0", "-tls-addr", "127.0.0.1:0", "-cert", authority->certFile,
             "-key", authority->keyFile},
            dir / "err.txt");
  // The program also listens on plain HTTP here, so the scheme picks out the right line.
  const std::string address = p.address("https");
  ASSERT_FALSE(address.empty()) << p.errors();
  const std::string base = "https://" + address;

  // This client is given the test authority's file and therefore accepts the certificate it
  // issued.
  const net::Client trusting(std::chrono::seconds(60), authority->caFile);
  const TestServer a = TestServer::make(1);
  // Setting postBody makes the client's get send a POST.
  auto postTo = [&](const net::Client& c, const std::string& path, const std::string& body) {
    return c.get(net::Get{
        .url = base + path, .headers = {{"Content-Type", "application/json"}}, .maxBody = 4096, .postBody = body});
  };
  auto reg = postTo(trusting, "/v1/register", a.registerJson(wallSeconds(), "tls:1"));
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  EXPECT_EQ(reg->status, 200) << reg->body;
  auto found = postTo(trusting, "/v1/find", a.findJson());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->status, 200) << found->body;
  EXPECT_EQ(member(found->body, "address"), "tls:1");
  EXPECT_EQ(found->contentType, "application/json");

  auto record = trusting.get(net::Get{.url = base + "/v1/record?id=" + a.id});
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, 200);
  EXPECT_EQ(member(record->body, "pub"), a.pub);

  auto large = postTo(trusting, "/v1/find", R"({"code":")" + std::string(5000, 'A') + R"("})");
  ASSERT_TRUE(large.has_value()) << large.error().message();
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(member(large->body, "error"), "the request is too large");
  // 20,000 letters fit within the 32,768 bytes a report may have, while 5000 were too many for
  // find above.
  auto report = postTo(trusting, "/v1/report", R"({"log":")" + std::string(20'000, 'x') + R"("})");
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->status, 200) << report->body;

  // A client that trusts only the system's authorities does not take the certificate.
  const net::Client doubting(std::chrono::seconds(60));
  EXPECT_FALSE(postTo(doubting, "/v1/find", a.findJson()).has_value());

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.errors();
}

}  // namespace
}  // namespace vimbrel::connect_service::testing
