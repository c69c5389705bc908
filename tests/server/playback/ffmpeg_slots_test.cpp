// Whose share a video request counts against, and the busy answer.
#include "server/playback/ffmpeg_slots.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/front/marks.h"
#include "support/http_testing.h"

namespace vimbrel::server {
namespace {

// Turns a table of callers into requests and checks which key each is counted under and how many
// FFmpeg slots it may hold. Slots are then taken until one is refused, so the share that is
// reported is compared with the share that is enforced. The second test records the answer a
// client gets when it is told to wait.
struct Caller {
  const char* what;
  std::optional<devices::PairedDevice> guest;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remote;
  const char* key;
  int share;
};

TEST(FfmpegSlots, EachCallerCountsUnderItsKeyAndShare) {
  // A device key keeps eight characters of the token: 0123456789abcdef gives device:01234567,
  // while the seven of 0123456 fall back to the address without its port.
  const std::vector<Caller> callers = {
      {"a paired device", {}, {{"X-Vimbrel-Device", "0123456789abcdef"}}, "192.168.1.5:4000", "device:01234567", 3},
      {"a short token counts by address", {}, {{"X-Vimbrel-Device", "0123456"}}, "192.168.1.5:4000",
       "address:192.168.1.5", 3},
      {"the loopback browser", {}, {}, "127.0.0.1:4000", "address:127.0.0.1", 3},
      {"a guest", devices::PairedDevice{.guest = true, .id = "g1234567"}, {{"X-Vimbrel-Device", "0123456789abcdef"}},
       "10.0.0.2:4000", "guest:g1234567", 2},
      {"a friend's server with four screens",
       devices::PairedDevice{.guest = true, .server = true, .screens = 4, .id = "f1234567"}, {}, "10.0.0.3:4000",
       "guest:f1234567", 4},
      {"a friend's server without screens", devices::PairedDevice{.guest = true, .server = true, .id = "f7654321"},
       {}, "10.0.0.3:4000", "guest:f7654321", 2},
  };
  for (const Caller& c : callers) {
    http::Request r = testing::makeRequest({.target = "/api/media/x/stream", .headers = c.headers, .remoteAddr = c.remote});
    // The guest mark wins over a device token: the row with both expects a guest key.
    if (c.guest) r.setMark(guestKey, *c.guest);
    EXPECT_EQ(deviceKey(r), c.key) << c.what;
    EXPECT_EQ(slotShareOf(r), c.share) << c.what;

    // New for each row, so slots held by an earlier caller cannot lower this count.
    stream::Slots slots;
    std::vector<stream::Slot> held;
    while (auto s = takeFFmpeg(slots, r)) held.push_back(std::move(*s));
    EXPECT_EQ(static_cast<int>(held.size()), c.share) << c.what;
  }
}

TEST(FfmpegSlots, BusyAsksTheClientToComeBackInFiveSeconds) {
  testing::Recorder w;
  busy(w);
  EXPECT_EQ(w.status(), 503);
  EXPECT_EQ(w.sentHeader("Retry-After"), "5");
  EXPECT_EQ(w.body(), "Vimbrel is busy converting for other screens. Try again in a moment.\n");
}

}  // namespace
}  // namespace vimbrel::server
