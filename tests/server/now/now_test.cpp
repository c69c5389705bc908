// The now-playing table on its own: viewers, the counting writer, stops, the meter and
// the owner's list, with a clock the tests move by hand and stand-ins for the parts it
// asks (profile names, items, friends' titles, metadata titles, HLS runs).
#include "server/now/now.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/json.hpp>

#include <set>

#include "devices/device.h"
#include "meta/key.h"
#include "server/front/marks.h"
#include "server/now/now_testing.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

using namespace std::chrono_literals;
using now_testing::film;
using testing::Recorder;

// A row of the list, as the page reads it.
struct Row {
  boost::json::object o;
  // A missing field reads as "(none)", so a test can expect its absence as it would a value. num()
  // has no such fallback: its field must be there as an integer.
  std::string str(const char* k) const { return o.contains(k) ? std::string(o.at(k).as_string()) : "(none)"; }
  std::int64_t num(const char* k) const { return o.at(k).as_int64(); }
};

struct NowTest : ::testing::Test {
  // The two films that the tests find in the main library without adding them.
  NowTest() {
    items.main["f1"] = film("f1", "Heat");
    items.main["f2"] = film("f2", "Ronin");
  }

  // A video request from `ip` (its port apart) for the item, as the item routes make it.
  std::shared_ptr<http::ResponseWriter> watch(const std::string& ip, const std::string& id, Recorder& rec,
                                              const std::string& tail = "/file",
                                              const devices::PairedDevice* guest = nullptr) {
    // The writer that comes back passes its bytes on to rec, so rec must outlive it. It is null
    // when the viewer is stopped, and rec then holds the refusal.
    http::Request r = request(ip, "GET", "/api/media/" + id + tail);
    if (guest) r.setMark(guestKey, *guest);
    auto item = items.mainItem(id);
    // An id that is not in the main library is looked up among the friends' titles, and that
    // result is used unchecked: the id must be in one of the two.
    if (!item) item = hub.friendItem(id)->info;
    return table.watchVideo(rec, r, *item);
  }
  // Writes `bytes` bytes to a new video answer of the viewer.
  void send(const std::string& ip, const std::string& id, std::size_t bytes, const std::string& tail = "/file",
            const devices::PairedDevice* guest = nullptr) {
    // The recorder and the writer end with the call, so two calls are two separate answers whose
    // bytes must add up in the table.
    Recorder rec;
    auto w = watch(ip, id, rec, tail, guest);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(std::string(bytes, 'v')));
  }
  // False means that the report was refused because of a stop. Only items of the main library can
  // be used here.
  bool note(const std::string& ip, const std::string& id, const std::string& profile, double pos) {
    http::Request r = request(ip, "POST", "/api/media/" + id + "/progress");
    return table.notePosition(r, *items.mainItem(id), profile, pos);
  }
  std::vector<Row> list() {
    Recorder rec;
    http::Request r = request("127.0.0.1", "GET", "/api/now");
    table.handleNow(r, rec);
    EXPECT_EQ(rec.sentHeader("Content-Type"), "application/json");
    std::vector<Row> rows;
    const boost::json::value answer = boost::json::parse(rec.body());
    // Each row copies its object, so the rows stay valid after the parsed answer is gone.
    for (const auto& v : answer.as_array()) rows.push_back(Row{v.as_object()});
    return rows;
  }
  int stop(const std::string& id) {
    Recorder rec;
    http::Request r = request("127.0.0.1", "POST", "/api/now/stop?id=" + id);
    table.handleNowStop(r, rec);
    return rec.status();
  }
  static http::Request request(const std::string& ip, const std::string& method, const std::string& target) {
    const std::string addr = ip.find(':') != std::string::npos ? "[" + ip + "]:51000" : ip + ":51000";
    return testing::makeRequest({.method = method, .target = target, .remoteAddr = addr});
  }

  // Owns everything the references below point into, so it must stay declared before them.
  now_testing::NowParts parts;
  testing::FakeClock& clock = parts.clock;
  now_testing::HeldTasks& tasks = parts.tasks;
  now_testing::Items& items = parts.items;
  now_testing::Hub& hub = parts.hub;
  now_testing::Records& records = parts.records;
  now_testing::Runs& runs = parts.runs;
  NowTable& table = parts.table;
};

constexpr std::size_t kMiB = 1 << 20;

TEST_F(NowTest, AViewerIsListedOnceItReportedAPositionOrWas24MiBWritten) {
  struct Case {
    const char* name;
    std::size_t bytes;
    double pos;
    bool listed;
  };
  int n = 0;
  // The second and third cases are one byte apart and fix the limit as inclusive: 25,165,823 bytes
  // are too few, 25,165,824 are enough. The last case shows that a position alone will do.
  for (const Case& c : {Case{"10 MiB, no position", 10 * kMiB, 0, false},
                        Case{"just under 24 MiB", 24 * kMiB - 1, 0, false},
                        Case{"24 MiB", 24 * kMiB, 0, true},
                        Case{"a position, few bytes", 1000, 12.5, true}}) {
    SCOPED_TRACE(c.name);
    const std::string ip = "192.168.1." + std::to_string(++n);  // one viewer per case
    send(ip, "f1", c.bytes);
    if (c.pos != 0) {
      ASSERT_TRUE(note(ip, "f1", "p1", c.pos));
    }
    bool found = false;
    for (const Row& row : list()) found = found || row.str("id") == ip + "|f1";
    EXPECT_EQ(found, c.listed);
  }
}

TEST_F(NowTest, OneViewerPerAddressAndItem) {
  // Two browsers of one computer on one item, the same computer on another item, and
  // another computer on the first.
  send("192.168.1.20", "f1", 20 * kMiB);
  // 20 MiB and 4 MiB reach the limit only together, so this viewer is listed only if both answers
  // count for the same one.
  send("192.168.1.20", "f1", 4 * kMiB);
  send("192.168.1.20", "f2", 24 * kMiB);
  send("192.168.1.21", "f1", 24 * kMiB);
  std::set<std::string> ids;
  for (const Row& row : list()) ids.insert(row.str("id"));
  EXPECT_EQ(ids, (std::set<std::string>{"192.168.1.20|f1", "192.168.1.20|f2", "192.168.1.21|f1"}));
}

TEST_F(NowTest, AStopRefusesTheViewerFor120SecondsThenItIsTrackedAgain) {
  send("192.168.1.30", "f1", 24 * kMiB);
  EXPECT_EQ(stop("192.168.1.30|f1"), 204);
  EXPECT_EQ(runs.stopped, std::vector<std::string>{"192.168.1.30|f1"});
  EXPECT_TRUE(list().empty());  // a stopped viewer is not shown

  clock.advance(119s);
  // The file itself, the converted stream and an HLS segment: a stop has to hold on each way to
  // the video.
  for (const char* tail : {"/file", "/stream", "/hls/0/seg3.ts"}) {
    SCOPED_TRACE(tail);
    Recorder rec;
    EXPECT_EQ(watch("192.168.1.30", "f1", rec, tail), nullptr);
    EXPECT_EQ(rec.status(), 410);
    EXPECT_EQ(rec.body(), "stopped by the owner\n");
  }
  EXPECT_FALSE(note("192.168.1.30", "f1", "p1", 50));
  // Another item of the same address, and another address, are other viewers.
  Recorder other;
  EXPECT_NE(watch("192.168.1.30", "f2", other), nullptr);
  EXPECT_NE(watch("192.168.1.31", "f1", other), nullptr);

  // The refused requests at 119 s did not start the 120 s again, or this report would be refused
  // too.
  clock.advance(2s);  // 121 s after the stop
  EXPECT_TRUE(note("192.168.1.30", "f1", "p1", 50));
  // Ten bytes are far below 24 MiB; the viewer is listed because of the position just noted. The
  // two other viewers tried above have neither bytes nor a position, so one row is left.
  send("192.168.1.30", "f1", 10);
  const auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].str("id"), "192.168.1.30|f1");
  EXPECT_EQ(rows[0].num("pos"), 50);
}

TEST_F(NowTest, AStopCutsTheViewersAnswersInFlight) {
  std::stop_source first, second;
  Recorder a, b, elsewhere;
  // Copies of a stop source share one state, so a stop requested through the request's copy shows
  // in the caller's variable.
  auto start = [&](std::stop_source& src, Recorder& rec, const std::string& ip) {
    http::Request r = request(ip, "GET", "/api/media/f1/stream");
    r.setStopSource(src);
    return table.watchVideo(rec, r, *items.mainItem("f1"));
  };
  auto w1 = start(first, a, "192.168.1.40");
  auto w2 = start(second, b, "192.168.1.40");
  std::stop_source third;
  auto w3 = start(third, elsewhere, "192.168.1.41");
  ASSERT_TRUE(w1 && w2 && w3);
  ASSERT_TRUE(w1->write("before"));
  // Ending the writer takes its answer off the viewer, so the stop below must leave the second
  // source alone although address and item are the same.
  w2.reset();  // an answer that ended before the stop is not reached

  EXPECT_EQ(stop("192.168.1.40|f1"), 204);
  EXPECT_TRUE(first.stop_requested());
  EXPECT_FALSE(second.stop_requested());
  EXPECT_FALSE(third.stop_requested());
  // The write fails as if the client had left, and its bytes never reach the recorder.
  auto wrote = w1->write("after");
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().is(http::ErrClientGone));
  EXPECT_EQ(a.body(), "before");
  EXPECT_TRUE(w3->write("still"));
}

TEST_F(NowTest, TheMeterTurnsBytesIntoARateAndDropsViewersLongUnseen) {
  // The position gets the viewer listed, since the bytes sent next are far below 24 MiB.
  ASSERT_TRUE(note("192.168.1.50", "f1", "p1", 10));
  send("192.168.1.50", "f1", 1'500'000);
  EXPECT_EQ(tasks.spawned, 1);  // the meter starts with the first viewer, once
  table.measure();
  ASSERT_EQ(list().size(), 1u);
  // A tick counts as three seconds whatever the clock says: 1,500,000 bytes are 12,000,000 bits,
  // over 3 s that is 4,000 kbit/s.
  EXPECT_EQ(list()[0].num("kbps"), 4000);
  table.measure();  // nothing written since
  EXPECT_EQ(list()[0].num("kbps"), 0);

  clock.advance(40s);
  table.measure();
  EXPECT_EQ(list().size(), 1u);  // 40 s unseen: still there
  // Reading the list at 40 s did not count as a sign of life, so one more second is enough to pass
  // the limit.
  clock.advance(1s);
  EXPECT_TRUE(list().empty());  // more than 40 s: no longer listed...
  table.measure();
  EXPECT_EQ(stop("192.168.1.50|f1"), 404);  // ...and gone at the next tick
  EXPECT_EQ(tasks.spawned, 1);
}

TEST_F(NowTest, AStoppedViewerOutlivesItsIdlenessUntilTheStopRunsOut) {
  send("192.168.1.60", "f1", 24 * kMiB);
  EXPECT_EQ(stop("192.168.1.60|f1"), 204);
  clock.advance(100s);
  table.measure();  // unseen for 100 s, but stopped 100 s ago: kept, still refusing
  Recorder rec;
  EXPECT_EQ(watch("192.168.1.60", "f1", rec), nullptr);
  // Now 125 s after the stop. The request refused 25 s ago does not count as having seen the
  // viewer, or the 40 s limit would still keep it.
  clock.advance(25s);
  table.measure();
  EXPECT_EQ(stop("192.168.1.60|f1"), 404);
}

TEST_F(NowTest, AnAnswerStillOpenKeepsItsViewer) {
  Recorder rec;
  // Held open on purpose: without an open answer, 60 s unseen would be past the 40 s limit and the
  // tick would drop the viewer.
  auto open = watch("192.168.1.61", "f1", rec);
  ASSERT_TRUE(open);
  clock.advance(60s);  // a paused player whose answer is still open
  table.measure();
  EXPECT_EQ(stop("192.168.1.61|f1"), 204);
  EXPECT_FALSE(open->write("x"));
}

TEST_F(NowTest, WhoAndWhereFollowTheCallerAndItsGuestDevice) {
  const devices::PairedDevice friendServer{.name = "Yael's Vimbrel", .guest = true, .server = true, .id = "s7654321"};
  const devices::PairedDevice guest{.name = "Noa's phone", .guest = true, .id = "g1234567"};
  struct Case {
    const char* ip;
    const devices::PairedDevice* guest;
    const char* who;
    const char* where;
    bool server;
  };
  for (const Case& c : {Case{"127.0.0.1", nullptr, "Dana", "This computer", false},
                        Case{"::1", nullptr, "Dana", "This computer", false},
                        Case{"192.168.1.70", nullptr, "Dana", "At home", false},
                        Case{"100.64.3.4", nullptr, "Dana", "At home", false},
                        Case{"fd00::5", nullptr, "Dana", "At home", false},
                        Case{"8.8.8.8", nullptr, "Dana", "Away from home", false},
                        Case{"2001:db8::9", nullptr, "Dana", "Away from home", false},
                        Case{"8.8.4.4", &guest, "Noa's phone", "Shared link", false},
                        Case{"9.9.9.9", &friendServer, "Yael's Vimbrel", "A friend's Vimbrel", true}}) {
    SCOPED_TRACE(c.ip);
    send(c.ip, "f1", 24 * kMiB, "/file", c.guest);
    // A household viewer gets its name through the profile "p1"; a guest's row shows the name of
    // its device.
    ASSERT_TRUE(note(c.ip, "f1", c.guest ? "guest:" + c.guest->id : "p1", 5));
    std::optional<Row> mine;
    // The clock stands still, so the viewers of earlier cases are still listed and the row has to
    // be picked by its id.
    for (const Row& row : list()) {
      if (row.str("id") == std::string(c.ip) + "|f1") mine = row;
    }
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->str("who"), c.who);
    EXPECT_EQ(mine->str("where"), c.where);
    // The field is left out for other viewers, not sent as false.
    EXPECT_EQ(mine->o.contains("server"), c.server);
    if (c.server) {
      EXPECT_TRUE(mine->o.at("server").as_bool());
    }
  }
}

TEST_F(NowTest, RowsCarryTheItemsFactsOldestFirst) {
  // A copy of its own, so that show, season and episode can be set before the table sees the item.
  auto episode = std::make_shared<media::Info>(*film("e1", "Pilot", 2700));
  episode->Show = "Dark";
  episode->Season = 2;
  episode->Episode = 5;
  items.main["e1"] = episode;
  // Known only to the friends' titles, so this row shows that the list looks there as well.
  hub.titles["x1"] = film("x1", "Amélie", 7200);
  // A title in the metadata goes before the item's own: the row must not say just "Ronin".
  records.names[meta::Key(*items.main["f2"])] = "Ronin (restored)";

  send("192.168.1.80", "e1", 24 * kMiB, "/hls/0/seg1.ts");
  // Half a second over, to show that "since" drops fractions: 1.5 s after the start gives start +
  // 1, and 2.5 s gives start + 2.
  clock.advance(1500ms);
  send("192.168.1.80", "f2", 24 * kMiB, "/stream");
  clock.advance(1s);
  send("192.168.1.80", "x1", 24 * kMiB, "/file");
  // The item must exist while it is being watched, so it is added first and erased only after the
  // bytes are sent.
  items.main["gone"] = film("gone", "Left the library");
  send("192.168.1.80", "gone", 24 * kMiB);
  items.main.erase("gone");  // a viewer whose item is no more is not shown

  const auto rows = list();
  // Must stop the test on a mismatch, since the loop below uses the row number as an index into
  // want.
  ASSERT_EQ(rows.size(), 3u);
  const std::int64_t start = 1'700'000'000;
  struct Want {
    const char* id;
    const char* title;
    const char* episode;
    const char* how;
    std::int64_t duration;
    std::int64_t since;
  };
  const Want want[] = {{"192.168.1.80|e1", "Pilot", "S2:E5", "adaptive", 2700, start},
                       {"192.168.1.80|f2", "Ronin (restored)", "(none)", "converted", 5400, start + 1},
                       {"192.168.1.80|x1", "Amélie", "(none)", "original", 7200, start + 2}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(rows[i].str("id"), want[i].id);
    EXPECT_EQ(rows[i].str("title"), want[i].title);
    EXPECT_EQ(rows[i].str("episode"), want[i].episode);
    EXPECT_EQ(rows[i].str("how"), want[i].how);
    EXPECT_EQ(rows[i].num("duration"), want[i].duration);
    EXPECT_EQ(rows[i].num("since"), want[i].since);
    // No position was reported in this test, so no profile is known and the name stays empty.
    EXPECT_EQ(rows[i].str("who"), "");
  }
}

TEST_F(NowTest, AnEmptyTableListsAnEmptyArrayAndStopsNobody) {
  Recorder rec;
  http::Request r = request("127.0.0.1", "GET", "/api/now");
  table.handleNow(r, rec);
  EXPECT_EQ(rec.body(), "[]\n");
  EXPECT_EQ(stop("127.0.0.1|f1"), 404);
  EXPECT_EQ(stop(""), 404);
  // A stop for an unknown viewer must end before it reaches the HLS runs.
  EXPECT_TRUE(runs.stopped.empty());
}

TEST_F(NowTest, FilesAndSharedBytesAreCountedAsTheyGo) {
  // A file sent through the counting writer goes in pieces, each counted, and keeps the
  // length it has in one send.
  char path[] = "/tmp/vimbrel-now-XXXXXX";
  // mkstemp writes the final name into path, which is why that is an array and not a pointer to a
  // literal.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // The odd 123 bytes keep the size from being a whole number of MiB, so a lost or miscounted tail
  // would show.
  const std::string content(5 * kMiB + 123, 'c');
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  Recorder rec;
  auto w = watch("192.168.1.90", "f1", rec);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->sendFile(fd, 0, content.size()));
  EXPECT_EQ(rec.sentHeader("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(rec.body(), content);
  // Together with the file this makes exactly 24 MiB, so a single uncounted byte in either way of
  // sending would keep the viewer off the list.
  auto shared = std::make_shared<const std::string>(19 * kMiB - 123, 's');
  ASSERT_TRUE(w->writeShared(shared, *shared));
  ::close(fd);
  ::unlink(path);
  const auto rows = list();
  ASSERT_EQ(rows.size(), 1u);  // 5 MiB + 19 MiB: listed
  table.measure();
  // 25,165,824 bytes times 8 over 3,000 ms gives 67,108 kbit/s, the fraction dropped.
  EXPECT_EQ(list()[0].num("kbps"), static_cast<std::int64_t>(24 * kMiB * 8 / 3000));
}

}  // namespace
}  // namespace vimbrel::server
