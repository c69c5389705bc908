// A watch party through the whole server on a loopback listener: the host creates it, a
// second screen joins, and that screen's long polls see each play, pause and seek.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>

#include "http/server.h"
#include "server/server.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/one_film.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;

// A missing answer or a body that is no JSON object is recorded as a failure and becomes an empty
// object. The test is not stopped here, so the caller's next typed read, such as as_string on an
// absent key, throws on the null it finds.
boost::json::object objectOf(const std::optional<testing::Answer>& a) {
  if (!a) {
    ADD_FAILURE() << "no answer";
    return {};
  }
  boost::system::error_code ec;
  auto v = boost::json::parse(a->body, ec);
  if (ec || !v.is_object()) {
    ADD_FAILURE() << a->status << " " << a->body;
    return {};
  }
  return v.as_object();
}

TEST(PartyOverTheWire, ASecondScreensLongPollSeesPlayPauseAndSeek) {
  auto one = testing::oneFilmServer();
  ASSERT_TRUE(one);
  const media::Info& film = one->film;
  // Port 0 lets the system pick a free port, so test runs side by side do not collide; the
  // requests use the address the server reports.
  auto listener = http::Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(listener);
  auto server = http::HttpServer::start(std::move(*listener), one->server->handler(), {});
  ASSERT_TRUE(server);
  const std::string at = (*server)->address();
  const std::string json = "Content-Type: application/json\r\n";

  auto made = testing::request(at, "POST", "/api/party", json, R"({"media":")" + film.ID + R"(","pos":0})");
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 200) << made->body;
  const std::string code(objectOf(made)["code"].as_string());
  const std::string party = "/api/party/" + code;

  // Without a rev this request is answered at once. It notes "tv" as the one member, for the host
  // has not asked for the state under a word of its own.
  auto joined = objectOf(testing::request(at, "GET", party + "?who=tv"));
  EXPECT_EQ(joined["media"].as_string(), film.ID);
  EXPECT_EQ(joined["rev"].as_int64(), 0);
  EXPECT_EQ(joined["members"].as_int64(), 1);

  struct Change {
    const char* what;
    std::string body;
    bool playing;
    double pos;
  };
  const Change changes[] = {
      {"pause", R"({"playing":false,"pos":30,"who":"host","name":"Dana"})", false, 30},
      {"play", R"({"playing":true,"pos":30,"who":"host","name":"Dana"})", true, 30},
      {"seek", R"({"playing":true,"pos":1800,"who":"host","name":"Dana"})", true, 1800},
  };
  std::int64_t rev = 0;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // The poll sends the rev it has seen, copied into the lambda, while the test thread goes on to
    // post. Everything else is held by reference, which is sound because the future of std::async
    // waits for its thread when destroyed.
    auto poll = std::async(std::launch::async, [&, seen = rev] {
      return testing::request(at, "GET", party + "?rev=" + std::to_string(seen) + "&who=tv", "", "");
    });
    // The change is posted once the poll waits, so it is the wake that answers it.
    ASSERT_TRUE(testing::eventually([&] { return (*server)->stats().parked == 1; }));
    auto posted = testing::request(at, "POST", party, json, c.body);
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200) << posted->body;
    ASSERT_EQ(poll.wait_for(testing::kHangBound), std::future_status::ready);
    auto state = objectOf(poll.get());
    // One change raises the rev by one, so the three go 0 to 1, 1 to 2 and 2 to 3, and the next
    // poll starts from the rev just read.
    EXPECT_EQ(state["rev"].as_int64(), rev + 1);
    EXPECT_EQ(state["playing"].as_bool(), c.playing);
    EXPECT_EQ(state["pos"].to_number<double>(), c.pos);
    EXPECT_EQ(state["by"].as_string(), "host");
    EXPECT_EQ(state["name"].as_string(), "Dana");
    // Posting as "host" adds no member: only words sent with state requests count.
    EXPECT_EQ(state["members"].as_int64(), 1);
    rev = state["rev"].as_int64();
  }

  auto gone = testing::request(at, "GET", "/api/party/ZZZZZ");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, "this watch party has ended\n");
  (*server)->stop();
}

}  // namespace
}  // namespace vimbrel::server
