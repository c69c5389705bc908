/*
 * Runs the client against a fake service that each network test starts for itself, with replies
 * registered by path before the first request. The tests check the returned answer and, where the
 * sent request matters, the service's log. An answer must be tested for truth before its fields
 * are read: an HTTP error status still counts as an answer, while a failed transfer holds an error
 * message instead. The form, host and address tests at the end need no service, but the last one
 * changes the process environment and has to restore it.
 */
#include "net/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "net/services.h"
#include "support/fake_service.h"

namespace vimbrel::net {
namespace {

using testing::FakeService;

TEST(NetClient, StatusReasonTypeAndHeaders) {
  auto fake = FakeService::start();
  ASSERT_TRUE(fake);
  // Replies are keyed by the path alone, so this one also answers /ok?x=1; the log keeps the
  // query, which q("x") reads back.
  fake->on("/ok", {.status = 200, .contentType = "image/png", .body = "abc"});
  fake->on("/gone", {.status = 503, .body = "{}"});
  Client c(std::chrono::seconds(5));
  auto a = c.get({.url = fake->base() + "/ok?x=1", .headers = {{"Authorization", "Bearer k"}}, .userAgent = "UA/1"});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->reason, "OK");
  EXPECT_EQ(a->contentType, "image/png");
  EXPECT_EQ(a->body, "abc");
  auto logged = fake->log();
  ASSERT_EQ(logged.size(), 1u);
  // The log holds header names in lower case, whatever case the request used.
  EXPECT_EQ(logged[0].headers["user-agent"], "UA/1");
  EXPECT_EQ(logged[0].headers["authorization"], "Bearer k");
  EXPECT_EQ(logged[0].q("x"), "1");

  // A 503 is a completed transfer, so the result is true and the caller has to look at the status.
  auto b = c.get({.url = fake->base() + "/gone"});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->statusLine(), "503 Service Unavailable");
}

TEST(NetClient, BodyCutAtTheCap) {
  auto fake = FakeService::start();
  fake->on("/big", {.body = std::string(100'000, 'x')});
  Client c(std::chrono::seconds(5));
  // Reaching the cap is no failure: the first 1000 of 100,000 bytes come back and cut is set.
  auto a = c.get({.url = fake->base() + "/big", .maxBody = 1000});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_TRUE(a->cut);
  EXPECT_EQ(a->body.size(), 1000u);
  // A body exactly as long as the cap is whole, so cut must mean that bytes were dropped, not that
  // the limit was reached.
  auto whole = c.get({.url = fake->base() + "/big", .maxBody = 100'000});
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->cut);
}

// The key travels in the query, so a message quoting the address, or the target of a refused
// redirect, would carry the key wherever the message is shown.
TEST(NetClient, FailuresNeverCarryTheAddress) {
  auto fake = FakeService::start();
  // The reply takes 1500 ms, longer than the 300 ms deadline of its case but well inside the
  // client's 5 seconds, so it is the request's own deadline that ends it.
  fake->on("/slow", {.body = "{}", .delay = std::chrono::milliseconds(1500)});
  fake->on("/elsewhere", {.status = 302, .headers = {{"Location", "ftp://127.0.0.1/secret?api_key=k1"}}});
  fake->on("/file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  Client c(std::chrono::seconds(5));
  struct Case {
    std::string url;
    // Left at zero in the cases that fail for another reason: a redirect out of HTTP, an ftp
    // address, or a port where no service is expected.
    std::chrono::milliseconds deadline;
  } cases[] = {
      {fake->base() + "/slow?api_key=k1", std::chrono::milliseconds(300)},
      {fake->base() + "/elsewhere?api_key=k1", {}},
      {fake->base() + "/file?api_key=k1", {}},
      {"ftp://127.0.0.1/x?api_key=k1", {}},
      {"http://127.0.0.1:1/x?api_key=k1", {}},
  };
  for (const Case& k : cases) {
    auto a = c.get({.url = k.url, .deadline = k.deadline});
    ASSERT_FALSE(a) << k.url;
    EXPECT_EQ(a.error().message().find("k1"), std::string::npos) << a.error().message();
    EXPECT_EQ(a.error().message().find("127.0.0.1"), std::string::npos) << a.error().message();
  }
}

TEST(NetClient, RedirectsWithinHttpAreFollowed) {
  auto fake = FakeService::start();
  // The target is relative and has to be resolved against the address that was asked.
  fake->on("/from", {.status = 301, .headers = {{"Location", "/to"}}});
  fake->on("/to", {.body = "here"});
  Client c(std::chrono::seconds(5));
  auto a = c.get({.url = fake->base() + "/from"});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "here");
}

// For services whose every address is named by the program or the service itself: a
// redirect comes back as it is, and a POST carries its body.
TEST(NetClient, RedirectsUnfollowedWhenAskedAndPostsWithTheirBody) {
  auto fake = FakeService::start();
  fake->on("/from", {.status = 302, .headers = {{"Location", "/to"}}});
  fake->on("/to", {.body = "here"});
  fake->on("/post", {.body = "posted"});
  Client c(std::chrono::seconds(5));
  auto a = c.get({.url = fake->base() + "/from", .followRedirects = false});
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->status, 302);
  // The empty log shows that the second request was never sent, not merely that its answer was
  // dropped.
  EXPECT_TRUE(fake->logged("/to").empty());
  // Setting postBody is what turns get() into a POST; no method is named.
  auto p = c.get({.url = fake->base() + "/post",
                  .headers = {{"Content-Type", "application/json"}},
                  .postBody = std::string(R"({"file_id":7})")});
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->body, "posted");
  ASSERT_EQ(fake->logged("/post").size(), 1u);
  EXPECT_EQ(fake->logged("/post")[0].method, "POST");
  EXPECT_EQ(fake->logged("/post")[0].body, R"({"file_id":7})");
}

TEST(NetClient, StreamHandsOverPiecesAndStops) {
  auto fake = FakeService::start();
  fake->on("/data", {.body = std::string(300'000, 'y')});
  Client c(std::chrono::seconds(5));
  // Only the sum is checked, since how the body is divided into pieces is left open.
  std::size_t seen = 0;
  auto a = c.stream({.url = fake->base() + "/data"}, [&](std::string_view piece) {
    seen += piece.size();
    return true;
  });
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(seen, 300'000u);
  // A callback returning false makes the whole call fail, unlike the cap on get(), which still
  // gives an answer.
  auto stopped = c.stream({.url = fake->base() + "/data"}, [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "stopped");
}

// A status the caller does not want leaves the body unread, and the answer still tells
// the status; a wanted one streams as usual, the redirect's own status never asked.
TEST(NetClient, StreamAsksForTheStatusBeforeTheBody) {
  auto fake = FakeService::start();
  fake->on("/data", {.body = std::string(70'000, 'y')});
  fake->on("/gone", {.status = 404, .body = std::string(70'000, 'n')});
  fake->on("/moved", {.status = 302, .headers = {{"Location", "/data"}}});
  Client c(std::chrono::seconds(5));
  const struct {
    const char* path;
    int status;
    std::size_t bodyBytes;
  } cases[] = {{"/data", 200, 70'000}, {"/gone", 404, 0}, {"/moved", 200, 70'000}};
  for (const auto& k : cases) {
    std::size_t seen = 0;
    Get g{.url = fake->base() + k.path, .onlyOK = true};
    // The callback never refuses a piece, so a count of zero for /gone can only mean that the
    // client held the body back.
    auto a = c.stream(g, [&](std::string_view piece) {
      seen += piece.size();
      return true;
    });
    ASSERT_TRUE(a) << k.path << ": " << a.error().message();
    EXPECT_EQ(a->status, k.status) << k.path;
    EXPECT_EQ(a->reason, k.status == 200 ? "OK" : "Not Found") << k.path;
    EXPECT_EQ(seen, k.bodyBytes) << k.path;
  }
}

TEST(NetClient, AStopEndsATransferStillWaitingForItsAnswer) {
  auto fake = FakeService::start();
  fake->on("/stall", {.body = "{}", .delay = std::chrono::milliseconds(4000)});
  Client c(std::chrono::seconds(30));
  // Declared before the thread so that it is destroyed after it: the jthread joins first and never
  // writes to a dead flag.
  std::atomic<bool> stop{false};
  std::jthread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  // No byte of the body has arrived when the flag rises at 200 ms, so the client must watch it
  // while waiting. Unwatched, the reply would come after 4 seconds, within the 30 allowed, and the
  // call would succeed.
  auto a = c.get({.url = fake->base() + "/stall", .stop = &stop});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "stopped");
}

TEST(NetClient, CompressedTransfersOnlyWhenAsked) {
  auto fake = FakeService::start();
  fake->on("/x", {.body = "{}"});
  Client c(std::chrono::seconds(5));
  ASSERT_TRUE(c.get({.url = fake->base() + "/x"}));
  ASSERT_TRUE(c.get({.url = fake->base() + "/x", .compressed = false}));
  auto logged = fake->log();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].headers.count("accept-encoding"));
  EXPECT_FALSE(logged[1].headers.count("accept-encoding"));
}

TEST(NetForm, EncodesSortedAndEscaped) {
  EXPECT_EQ(formEncode({{"query", "Fast & Furious"}, {"api_key", "k"}, {"embed[]", "cast"}, {"embed[]", "episodes"}}),
            "api_key=k&embed%5B%5D=cast&embed%5B%5D=episodes&query=Fast+%26+Furious");
  // Escaping works on UTF-8 bytes: three Hebrew letters of two bytes each become six escapes.
  EXPECT_EQ(formEncode({{"q", "אבג,|"}}), "q=%D7%90%D7%91%D7%92%2C%7C");
  EXPECT_EQ(formEncode({}), "");
}

// The port, the user part and the brackets of an IPv6 address are all left out of the host.
TEST(NetForm, HostOf) {
  struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://api.themoviedb.org/3/movie/1?api_key=x", "api.themoviedb.org"},
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"http://user:pw@example.org/", "example.org"},
      {"http://[::1]:80/x", "::1"},
      {"example.org/x", ""},
  };
  for (auto& c : cases) EXPECT_EQ(hostOf(c.url), c.host) << c.url;
}

TEST(NetServices, EnvironmentPutsAServiceElsewhere) {
  // Stops here if the environment already moves the service, as the later checks start from the
  // built-in address.
  ASSERT_EQ(baseAddress("TMDB"), "https://api.themoviedb.org/3");
  setenv("VIMBREL_SERVICE_TMDB", "http://127.0.0.1:9/3/", 1);
  // The trailing slash is dropped, so a path starting with one can be appended without doubling
  // it.
  EXPECT_EQ(baseAddress("TMDB"), "http://127.0.0.1:9/3");
  setenv("VIMBREL_SERVICE_TMDB", "", 1);
  EXPECT_EQ(baseAddress("TMDB"), "https://api.themoviedb.org/3");
  // Tests in one process share the environment; a variable left behind would redirect later ones.
  unsetenv("VIMBREL_SERVICE_TMDB");
  EXPECT_EQ(baseAddress("NOPE"), "");
}

}  // namespace
}  // namespace vimbrel::net
