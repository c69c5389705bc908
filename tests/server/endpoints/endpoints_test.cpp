/*
 * Sends requests to the server's small JSON endpoints and through the JSON answer helpers, and
 * checks status, headers, body and log lines. Most tests run in memory: a table row becomes a
 * request, the handler writes into a recorder, and the row says what must come out. Home addresses
 * and remote access reach the server as fixed parts given by pointer. A log capture is made before
 * the request whose lines it must hold. The last test repeats part of this over a real socket and
 * adds file paths and byte ranges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "http/server.h"
#include "log/log.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/seams/home_network.h"
#include "server/seams/remote_access.h"
#include "server/server.h"
#include "support/client.h"
#include "support/http_testing.h"
#include "support/log_capture.h"

namespace vimbrel::server {
namespace {

using ::vimbrel::testing::LogCapture;

using testing::RequestSpec;

RequestSpec post(const std::string& target, std::string body) {
  return RequestSpec{.method = "POST", .target = target, .headers = {{"Content-Type", "application/json"}},
                     .body = std::move(body)};
}

// The home-network listeners and remote access as a case gives them.
struct FixedNetwork final : HomeNetwork {
  std::vector<std::string> lan;
  std::vector<std::string> lanAddresses() const override { return lan; }
  Result<void> setLAN(bool) override { return {}; }
};
// A case sets only the entry for apps; the status and the connect address come from the null
// remote access, and switching it on or off does nothing.
struct FixedRemote final : RemoteAccess {
  std::optional<AppEntry> remote;
  std::optional<AppEntry> remoteForApps() const override { return remote; }
  void writeStatus(json::Writer& w) const override { nullRemoteAccess().writeStatus(w); }
  void setRemote(bool) override {}
  ConnectAddress connectAddress() const override { return nullRemoteAccess().connectAddress(); }
};

struct ReportCase {
  std::string body;
  int status;
  std::string logged;  // "" when nothing may be logged
};

TEST(Endpoints, MetricIsCheckedThenLoggedInItsColumns) {
  Server srv;
  auto h = srv.handler();
  // The limits show in pairs: 600000 ms passes and 600001 does not, a client of 12 characters
  // passes and one of 13 does not. Unknown members are ignored, and a link of 0 is left out of the
  // line. The text columns are 7, 5 and 9 wide and ms is right-aligned in 5, so after direct come
  // three blanks of padding, one between the columns and four before the 5, eight in all. Longer
  // values push the line along and are not cut.
  const ReportCase cases[] = {
      {R"({"client":"web","kind":"play","mode":"direct","ms":5})", 204, "timing web     play  direct        5 ms"},
      {R"({"client":"tv","kind":"start","mode":"transcode","ms":1234,"link":1500})", 204,
       "timing tv      start transcode  1234 ms  link 1500 kbit/s"},
      {R"({"client":"web","kind":"play","mode":"hls","ms":600000,"link":0})", 204,
       "timing web     play  hls       600000 ms"},
      {R"({"client":"abcdefghijkl","kind":"k","mode":"m","ms":0,"extra":[1,2,{"x":null}]})", 204,
       "timing abcdefghijkl k     m             0 ms"},
      {R"({"client":"web","kind":"play","mode":"direct","ms":600001})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"direct","ms":-1})", 400, ""},
      {R"({"client":"TV","kind":"play","mode":"direct","ms":5})", 400, ""},
      {R"({"client":"abcdefghijklm","kind":"play","mode":"direct","ms":5})", 400, ""},
      {R"({"client":"","kind":"play","mode":"direct","ms":5})", 400, ""},
      {R"({"kind":"play","mode":"direct","ms":5})", 400, ""},
      {R"({"client":"web","kind":"a-b","mode":"direct","ms":5})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"di rect","ms":5})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"direct","ms":"5"})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"direct","ms":5.5})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"direct","ms":5,"link":"fast"})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"direct","ms":99999999999999999999})", 400, ""},
      {R"({"client":"web","kind":"play","mode":"direct","ms":5)", 400, ""},
      {R"([1,2,3])", 400, ""},
      {"not json", 400, ""},
      {"", 400, ""},
      // A valid report made longer than the cap by blanks is cut, and so fails.
      {R"({"client":"web","kind":"play","mode":"direct","ms":5)" + std::string(1100, ' ') + "}", 400, ""},
      {R"({"client":"w\u00e9b","kind":"play","mode":"direct","ms":5})", 400, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each row, made before the request, so the lines compared below belong to
    // this row alone.
    LogCapture logs;
    auto rec = testing::run(h, post("/api/metric", c.body));
    EXPECT_EQ(rec.status(), c.status) << c.body;
    if (c.status == 400) {
      EXPECT_EQ(rec.body(), "bad metric\n") << c.body;
    }
    if (c.status == 204) {
      EXPECT_EQ(rec.body(), "");
    }
    auto lines = logs.lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << c.body;
    } else {
      // The whole list is compared, so a second line fails the row as much as a wrong one.
      EXPECT_EQ(lines, std::vector<std::string>{c.logged}) << c.body;
    }
  }
}

TEST(Endpoints, ClientErrorKeepsPrintableAsciiAndItsFirst300Characters) {
  Server srv;
  auto h = srv.handler();
  std::string longMessage;
  // The letters cycle, so a cut in the wrong place shows. The last one kept has index 299, and 299
  // % 26 is 13, which is n.
  for (int i = 0; i < 1000; ++i) longMessage.push_back(static_cast<char>('a' + i % 26));
  // Unprintable characters are removed, not replaced: the Hebrew word and the tab vanish, and the
  // blank before them still parts the words. The tilde, 0x7e, is the last character kept. The
  // client name gets no such repair, and a bad byte in it refuses the report. A null message
  // counts as empty and a missing line as 0. The literal is split after \xc3 because a following b
  // would be read as one more hex digit.
  const ReportCase cases[] = {
      {R"({"client":"tv","message":"x is \u05e9\u05dc\u05d5\u05dd\tnot defined","line":42})", 204,
       "client error (tv, line 42): x is not defined"},
      {R"({"client":"tv","message":")" + longMessage + R"("})", 204,
       "client error (tv, line 0): " + longMessage.substr(0, 300)},
      {R"({"client":"tv","message":"a\u0000b\u001fc\u007fd~"})", 204, "client error (tv, line 0): abcd~"},
      {R"({"client":"tv","message":null,"line":-3})", 204, "client error (tv, line -3): "},
      // Bytes that are not UTF-8 are dropped like every other unprintable character.
      {"{\"client\":\"tv\",\"message\":\"a\xff\xfe\xc3" "b\"}", 204, "client error (tv, line 0): ab"},
      {"{\"client\":\"t\xffv\",\"message\":\"m\"}", 400, ""},
      {R"({"client":"Tv","message":"m"})", 400, ""},
      {R"({"client":"tv","message":5})", 400, ""},
      {R"({"client":"tv","message":"m","line":1.5})", 400, ""},
      {R"({"client":"tv","message":")" + std::string(2100, 'm') + R"("})", 400, ""},
      {"{", 400, ""},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    auto rec = testing::run(h, post("/api/clienterror", c.body));
    EXPECT_EQ(rec.status(), c.status) << c.body;
    if (c.status == 400) {
      EXPECT_EQ(rec.body(), "bad report\n") << c.body;
    }
    auto lines = logs.lines();
    if (c.logged.empty()) {
      EXPECT_TRUE(lines.empty()) << c.body;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.logged}) << c.body;
    }
  }
}

TEST(Endpoints, AddressesListTheHomeAddressesAndTheRemoteEntry) {
  struct Case {
    std::vector<std::string> lan;
    std::optional<AppEntry> remote;
    bool outside;
    std::string body;
  };
  // A remote entry without a pin is also listed among the addresses, ahead of the home ones; one
  // with a pin is given under remote only, since the plain list has no place for the pin. From
  // outside, the home addresses are dropped and the entry without a pin stays in both places.
  const Case cases[] = {
      {{}, std::nullopt, false, "{\"addresses\":[]}\n"},
      {{"http://192.168.1.5:8686", "http://10.0.0.2:8686"}, std::nullopt, false,
       "{\"addresses\":[\"http://192.168.1.5:8686\",\"http://10.0.0.2:8686\"]}\n"},
      {{"http://192.168.1.5:8686"}, AppEntry{"https://203.0.113.9:8443", "sha256/abc"}, false,
       "{\"addresses\":[\"http://192.168.1.5:8686\"],\"remote\":{\"url\":\"https://203.0.113.9:8443\",\"pin\":\"sha256/abc\"}}\n"},
      {{"http://192.168.1.5:8686"}, AppEntry{"https://203.0.113.9:8443", ""}, false,
       "{\"addresses\":[\"https://203.0.113.9:8443\",\"http://192.168.1.5:8686\"],\"remote\":{\"url\":\"https://"
       "203.0.113.9:8443\",\"pin\":\"\"}}\n"},
      // From outside: no home address, but still the remote one when it needs no pin.
      {{"http://192.168.1.5:8686"}, AppEntry{"https://203.0.113.9:8443", ""}, true,
       "{\"addresses\":[\"https://203.0.113.9:8443\"],\"remote\":{\"url\":\"https://203.0.113.9:8443\",\"pin\":\"\"}}\n"},
      {{"http://192.168.1.5:8686"}, std::nullopt, true, "{\"addresses\":[]}\n"},
  };
  // Home-network listeners serving on the case's addresses.
  struct Listeners final : HomeNetwork {
    explicit Listeners(std::vector<std::string> addresses) : lan(std::move(addresses)) {}
    std::vector<std::string> lanAddresses() const override { return lan; }
    Result<void> setLAN(bool) override { return {}; }
    std::vector<std::string> lan;
  };
  for (const auto& c : cases) {
    // Both are declared before the server, which is given pointers to them, so they are destroyed
    // after it.
    FixedNetwork network;
    network.lan = c.lan;
    FixedRemote remote;
    remote.remote = c.remote;
    Server srv(Server::Parts{.homeNetwork = &network, .remoteAccess = &remote});
    auto h = srv.handler();
    http::Request req = testing::makeRequest({.target = "/api/addresses"});
    // Set only for the rows from outside; a request without the mark is answered as one from the
    // home network.
    if (c.outside) req.setMark(outsideKey, true);
    testing::Recorder rec;
    h(req, rec);
    EXPECT_EQ(rec.status(), 200);
    EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
    EXPECT_EQ(rec.body(), c.body);
  }
}

// The page asks at every start whether set-up is pending; until the set-up guide exists
// the answer is always no, and never cached.
TEST(Endpoints, SetupIsNeverPending) {
  Server srv;
  auto h = srv.handler();
  http::Request req = testing::makeRequest({.target = "/api/setup/state"});
  testing::Recorder rec;
  h(req, rec);
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "{\"needed\":false}\n");
  EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-store");
}

// A known path with the wrong method is answered 404 like an unknown path, not 405. Paths are
// compared with case, so /API/addresses is unknown.
TEST(Endpoints, UnknownRoutesAndOtherMethodsFallToThePageFilesAnd404) {
  Server srv;
  auto h = srv.handler();
  for (const auto& spec : {post("/api/library", "{}"), post("/api/addresses", "{}"), RequestSpec{.target = "/api/metric"},
                           RequestSpec{.method = "DELETE", .target = "/api/clienterror"},
                           RequestSpec{.target = "/api/nothing"}, RequestSpec{.target = "/API/addresses"}}) {
    auto rec = testing::run(h, spec);
    EXPECT_EQ(rec.status(), 404) << spec.method << " " << spec.target;
    EXPECT_EQ(rec.body(), "404 page not found\n") << spec.target;
    EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff");
  }
}

struct Tagged {
  std::string text;
  double number = 1;
};
// The order of the fields here fixes the bytes of the body and so the tag; the expected body in
// the test must change with it.
void toJson(json::Writer& w, const Tagged& t) {
  w.beginObject();
  w.field("text", t.text);
  w.field("number", t.number);
  w.endObject();
}

TEST(Answers, TaggedJsonRevalidatesWithItsTag) {
  Tagged value{"<b>&", 3.0};
  // These are the bytes that get tagged: the angle brackets and the ampersand are escaped, 3.0 is
  // written as 3, and the closing newline counts.
  std::string body = "{\"text\":\"\\u003cb\\u003e\\u0026\",\"number\":3}\n";
  std::string tag = answerTag(body);
  ASSERT_EQ(tag.size(), 26u);
  EXPECT_EQ(tag.front(), '"');
  // Two quotes and 24 hex digits make the 26 characters. Searching from index 1, the first
  // character that is not a hex digit must be the last one, at 25.
  EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 25u);
  auto handler = [&](http::Request& r, http::ResponseWriter& w) {
    // Set before the call to show that the helper adds its own Vary value and keeps this one.
    w.header().add("Vary", "Accept-Encoding");
    writeJSONTagged(w, r, value);
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Tags are compared weakly, so W/ before one makes no difference, and blanks around list entries
  // are skipped. The whole tag must match: its first 20 characters and a quote get the full
  // answer. So does an asterisk, which is not taken as a wildcard here.
  const Case cases[] = {
      {{}, 200},
      {{{"If-None-Match", tag}}, 304},
      {{{"If-None-Match", "W/" + tag}}, 304},
      {{{"If-None-Match", "\"other\", " + tag}}, 304},
      {{{"If-None-Match", " \"other\" ,W/" + tag + " "}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-None-Match", "*"}}, 200},
      {{{"If-None-Match", tag.substr(0, 20) + "\""}}, 200},
      // Only the first If-None-Match field is read.
      {{{"If-None-Match", "\"other\""}, {"If-None-Match", tag}}, 200},
  };
  for (const auto& c : cases) {
    auto rec = testing::run(handler, {.target = "/api/library", .headers = c.headers});
    EXPECT_EQ(rec.status(), c.status);
    // The tag, the cache rule and Vary go out with a 304 too; the body and its type do not.
    EXPECT_EQ(rec.sentHeader("Etag"), tag);
    EXPECT_EQ(rec.sentHeader("Cache-Control"), "no-cache");
    EXPECT_EQ(rec.sent().values("Vary"), (std::vector<std::string_view>{"Accept-Encoding", "X-Vimbrel-Profile"}));
    if (c.status == 304) {
      EXPECT_EQ(rec.body(), "");
      EXPECT_FALSE(rec.sent().has("Content-Type"));
    } else {
      EXPECT_EQ(rec.body(), body);
      EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
    }
  }
}

// Neither form answers 200 with an empty body: both say 500 and the log says why.
TEST(Answers, ValuesThatCannotBeEncoded) {
  // JSON has no form for NaN, so encoding fails although the other field is fine.
  Tagged bad{"x", std::nan("")};
  testing::LogCapture logs;
  auto tagged = testing::run([&](http::Request& r, http::ResponseWriter& w) { writeJSONTagged(w, r, bad); }, {});
  EXPECT_EQ(tagged.status(), 500);
  EXPECT_EQ(tagged.body(), "cannot encode\n");
  auto plain = testing::run([&](http::Request&, http::ResponseWriter& w) { writeJSON(w, bad); }, {});
  EXPECT_EQ(plain.status(), 500);
  EXPECT_EQ(plain.body(), "cannot encode\n");
  EXPECT_EQ(plain.sentHeader("Content-Type"), "text/plain; charset=utf-8");
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Each of the two answers logs one line, in order, so index 1 is the one from writeJSON.
  EXPECT_TRUE(lines[1].starts_with("an answer cannot be encoded: json: ")) << lines[1];
}

// The three endpoints through a real listener: the body cap holds on the wire too.
TEST(Endpoints, OverTheWire) {
  Server srv;
  // Port 0 lets the system choose a free port; the requests below ask the running server for its
  // address.
  auto l = http::Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(l);
  auto s = http::HttpServer::start(std::move(*l), srv.handler());
  ASSERT_TRUE(s);
  const std::string json = "Content-Type: application/json\r\n";
  auto ok = testing::request((*s)->address(), "POST", "/api/metric", json,
                             R"({"client":"web","kind":"play","mode":"direct","ms":5})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204);
  auto big = testing::request((*s)->address(), "POST", "/api/metric", json, std::string(5000, ' '));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 400);
  EXPECT_EQ(big->body, "bad metric\n");
  auto addr = testing::request((*s)->address(), "GET", "/api/addresses");
  ASSERT_TRUE(addr);
  EXPECT_EQ(addr->body, "{\"addresses\":[]}\n");
  auto head = testing::request((*s)->address(), "HEAD", "/api/addresses");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // Sixteen characters of JSON and the newline make 17: a HEAD answer gives the length that the
  // GET body has, without the body.
  EXPECT_EQ(head->headers.get("Content-Length"), "17");
  EXPECT_EQ(head->body, "");
  // No spelling of a path leaves the embedded files; absurd ranges are refused.
  for (const char* target : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                             "/fonts/../../etc/passwd", "//etc/passwd"}) {
    // Plain dots, encoded dots, encoded slashes and a doubled slash get the very same answer as a
    // page that does not exist.
    auto a = testing::request((*s)->address(), "GET", target);
    ASSERT_TRUE(a) << target;
    EXPECT_EQ(a->status, 404) << target;
    EXPECT_EQ(a->body, "404 page not found\n") << target;
  }
  // %c0%ae is an overlong form of a dot and not valid UTF-8; it is refused with 400 and not
  // answered as a missing page.
  auto bad = testing::request((*s)->address(), "GET", "/%c0%ae%c0%ae/etc/passwd");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // Numbers too large, an end before the start, no number at all and a start past the end get 416.
  // The last row holds only while the page is no longer than 1000000 bytes.
  for (const char* range : {"bytes=99999999999999999999-", "bytes=-99999999999999999999999", "bytes=5-1",
                            "bytes=abc", "bytes=1000000-"}) {
    auto a = testing::request((*s)->address(), "GET", "/index.html", std::string("Range: ") + range + "\r\n");
    ASSERT_TRUE(a) << range;
    EXPECT_EQ(a->status, 416) << range;
  }
  auto part = testing::request((*s)->address(), "GET", "/index.html", "Range: bytes=0-4\r\n");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a range count, so 0-4 is five bytes.
  EXPECT_EQ(part->body, "<!doc");
  (*s)->stop();
}

}  // namespace
}  // namespace vimbrel::server
