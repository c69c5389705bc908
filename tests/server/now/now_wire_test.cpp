// A stop over a real listener: the stopped viewer's answers in flight end (a long file
// sent with sendfile to a client that reads fast or not at all, a stream waiting on its
// stop token), their connections close, and the viewer's next request gets 410.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "http/server.h"
#include "server/now/now_testing.h"
#include "support/client.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

TEST(NowOverTheWire, AStopEndsTheViewersAnswersInFlightAndRefusesItsNextRequest) {
  testing::TempDir dir;
  const std::string path = dir / "film.mkv";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  constexpr std::uint64_t kBig = 64ULL << 30;  // sparse: more than any test sends
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBig)), 0);

  struct Case {
    const char* tail;
    bool fastReader;
  };
  for (const Case& c : {Case{"/file", true}, Case{"/file", false}, Case{"/stream", false}}) {
    SCOPED_TRACE(std::string(c.tail) + (c.fastReader ? ", a fast reader" : ", a reader that waits"));
    now_testing::NowParts now;
    now.items.main["f1"] = now_testing::film("f1", "Heat");
    std::promise<void> started;
    std::promise<bool> ended;  // whether the answer ended as for a client gone
    auto handler = [&](http::Request& r, http::ResponseWriter& w) {
      auto out = now.table.watchVideo(w, r, *now.items.mainItem("f1"));
      if (!out) return;
      started.set_value();
      if (r.path().ends_with("/file")) {
        auto sent = out->sendFile(fd, 0, kBig);
        ended.set_value(!sent && sent.error().is(http::ErrClientGone));
        return;
      }
      // A stream: some bytes, then a wait for the converter that the stop token ends.
      (void)out->write(std::string(64 * 1024, 's'));
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, r.stopToken(), 60s, [] { return false; });
      ended.set_value(r.cancelled());
    };
    auto listener = http::Listener::bind("127.0.0.1:0");
    ASSERT_TRUE(listener);
    auto server = http::HttpServer::start(std::move(*listener), handler, {});
    ASSERT_TRUE(server);

    testing::Client client((*server)->address());
    ASSERT_TRUE(client.send(std::string("GET /api/media/f1") + c.tail + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    ASSERT_EQ(started.get_future().wait_for(60s), std::future_status::ready);
    // The stop comes while the answer flows: once some of it arrived, with the client
    // reading on as fast as it comes, or reading no more.
    std::promise<void> flowing;
    std::future<bool> closed;
    if (c.fastReader) {
      closed = std::async(std::launch::async, [&] {
        const bool some = client.skip(8 << 20, 60s);
        flowing.set_value();
        return some && client.closedByServer(120s);
      });
    } else {
      ASSERT_TRUE(client.skip(64 << 10, 60s));
      flowing.set_value();
    }
    ASSERT_EQ(flowing.get_future().wait_for(60s), std::future_status::ready);

    ASSERT_TRUE(now.table.stop("127.0.0.1|f1"));
    auto done = ended.get_future();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(c.fastReader ? closed.get() : client.closedByServer(60s));

    auto again = testing::request((*server)->address(), "GET", std::string("/api/media/f1") + c.tail);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 410);
    EXPECT_EQ(again->body, "stopped by the owner\n");
    (*server)->stop();
  }
  ::close(fd);
}

}  // namespace
}  // namespace vimbrel::server
