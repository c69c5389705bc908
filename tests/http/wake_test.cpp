#include "http/wake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http/request.h"

namespace vimbrel::http {
namespace {

using namespace std::chrono_literals;

TEST(Wake, RunsEveryRegisteredCallOnceAndLaterOnesAtOnce) {
  Wake w;
  int a = 0, b = 0;
  w.onClose([&] { ++a; });
  const Wake::Id gone = w.onClose([&] { ++b; });
  w.forget(gone);
  EXPECT_EQ(w.waiting(), 1u);
  w.close();
  w.close();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int late = 0;
  EXPECT_EQ(w.onClose([&] { ++late; }), 0u);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(w.waiting(), 0u);
}

TEST(Wake, WaitEndsOnCloseOnStopOrAfterPatience) {
  Wake w;
  std::stop_source stop;
  EXPECT_FALSE(w.wait(1ms, stop.get_token()));
  std::thread closer([&] { w.close(); });
  EXPECT_TRUE(w.wait(10min, stop.get_token()));
  closer.join();

  Wake never;
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(never.wait(10min, stop.get_token()));
  stopper.join();
}

// Outside the engine a park waits in place and the handler goes on as resumed.
TEST(Park, WithoutTheEngineWaitsInPlace) {
  Request r({}, nullptr, {});
  auto w = std::make_shared<Wake>();
  std::thread closer([&] { w->close(); });
  r.park(w, 10min);
  closer.join();
  EXPECT_FALSE(r.parked());
  EXPECT_TRUE(r.resumed());
}

TEST(Park, UnderTheEngineIsHandedOver) {
  Request r({}, nullptr, {});
  r.setParkable(true);
  auto w = std::make_shared<Wake>();
  r.park(w, 25s);
  EXPECT_TRUE(r.parked());
  EXPECT_FALSE(r.resumed());
  std::optional<Request::Parking> p = r.takeParking();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wake, w);
  EXPECT_EQ(p->patience, 25s);
  EXPECT_FALSE(r.parked());
  EXPECT_TRUE(r.resumed());
  EXPECT_FALSE(r.takeParking());
}

}  // namespace
}  // namespace vimbrel::http
