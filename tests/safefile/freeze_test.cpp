// The freeze lasts for the rest of the process, so each test freezes in a child of its
// own and the other tests of this program keep a working writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "safefile/helpers.h"
#include "safefile/safefile.h"
#include "safefile/testing.h"

namespace vimbrel::safefile {
namespace {

using test::inChild;
using test::readFile;
using test::TempDir;

TEST(Freeze, FrozenWritesTouchNothingButTheAlwaysWriterStillWrites) {
  TempDir dir;
  const std::string target = dir / "devices.json";
  ASSERT_TRUE(WriteFile(target, "old", 0600));
  inChild([&] {
    Freeze();
    for (const std::string& path : {target, dir / "new.json"}) {
      auto written = WriteFile(path, "new", 0600);
      ASSERT_FALSE(written);
      EXPECT_TRUE(written.error().is(ErrFrozen));
      EXPECT_EQ(written.error().message(), "saving is frozen: Vimbrel is about to start again");
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(dir.names(), std::set<std::string>{"devices.json"});

    EXPECT_TRUE(WriteFileAlways(target, "restored", 0600));
    EXPECT_EQ(readFile(target), "restored");
    Freeze();  // a second freeze changes nothing
    EXPECT_TRUE(WriteFile(target, "late", 0600).error().is(ErrFrozen));
    EXPECT_EQ(readFile(target), "restored");
  });
}

// Freeze returns only once the writes in flight have ended; they end normally.
TEST(Freeze, WaitsForTheWriteInFlight) {
  TempDir dir;
  const std::string target = dir / "profiles.json";
  inChild([&] {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    testing::setRenameHook([&](const std::string&, const std::string&) {
      entered.set_value();
      released.wait();
      return 0;
    });
    std::thread writer([&] { EXPECT_TRUE(WriteFile(target, "in flight", 0600)); });
    entered.get_future().wait();

    std::atomic<bool> frozen{false};
    std::thread freezer([&] {
      Freeze();
      frozen = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(frozen) << "Freeze returned while a write was in flight";
    EXPECT_FALSE(readFile(target).has_value());

    release.set_value();
    writer.join();
    freezer.join();
    testing::setRenameHook(nullptr);
    EXPECT_TRUE(frozen);
    EXPECT_EQ(readFile(target), "in flight");
    EXPECT_TRUE(WriteFile(target, "after", 0600).error().is(ErrFrozen));
    EXPECT_EQ(readFile(target), "in flight");
  });
}

}  // namespace
}  // namespace vimbrel::safefile
