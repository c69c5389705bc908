// The server's own tools download: started by the server when a tool is missing, and shown
// in the library answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "proc/proc.h"
#include "proc/testing.h"
#include "server/library/refresher.h"
#include "server/tools/tools_fetcher.h"
#include "support/fake_service.h"
#include "support/http_testing.h"
#include "support/log_capture.h"
#include "support/make_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

// An environment variable set for one test and put back after it.
class EnvSet {
 public:
  EnvSet(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name); old != nullptr) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSet() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ToolsServer, AServerWithoutTheToolsDownloadsThemAndShowsAFailure) {
  auto fake = testing::FakeService::start();  // it has no archive: every attempt is a 404
  const EnvSet address("VIMBREL_SERVICE_TOOLS", fake->base() + "/tools.zip");
  // Neither program beside the test, on the search path, or in a tools folder.
  testing::TempDir beside, path;
  const EnvSet searchPath("PATH", path.path());
  proc::testing::SetProgramFolder(beside.path());
  proc::SetTools("");
  ASSERT_TRUE(toolsMissing());

  testing::LogCapture logs;
  testing::TempDir data;
  auto s = testing::makeServer(data.path());
  ASSERT_TRUE(s);
  const std::string failed = "video tools: download: 404 Not Found (trying again in 1m0s)";
  // Waits for the first attempt to fail; the bound only catches a hang.
  const auto until = std::chrono::steady_clock::now() + 60s;
  auto logged = [&] {
    for (const auto& line : logs.lines()) {
      if (line == failed) return true;
    }
    return false;
  };
  while (!logged() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(logged());
  EXPECT_EQ(fake->logged("/tools.zip").size(), 1u);

  auto h = s->handler();
  const auto rec = testing::run(h, {.target = "/api/library"});
  ASSERT_EQ(rec.status(), 200);
  EXPECT_THAT(rec.body(), ::testing::HasSubstr(R"("tools":{"pct":0,"state":"failed"})"));
  EXPECT_FALSE(s->refresher().toolsReady().raised());
  s.reset();  // the task ends with the server, in the middle of its wait

  proc::testing::SetProgramFolder(std::nullopt);
  proc::SetTools("");
}

}  // namespace
}  // namespace vimbrel::server
