// The kept answers behind the library answer: equal stamps answer from memory, the
// bounds drop the least recently asked variants, a failed build keeps nothing, one
// variant is built by one caller at a time and never holds the others up.
#include "server/library/answer_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <vector>

#include "server/answers.h"

namespace vimbrel::server {
namespace {

AnswerStore::Build giving(std::string text, int* calls = nullptr) {
  return [text, calls](AnswerBytes) -> std::optional<AnswerBytes> {
    if (calls != nullptr) ++*calls;
    return AnswerBytes(std::string_view(text));
  };
}

TEST(AnswerStore, AnEqualStampAnswersFromMemory) {
  AnswerStore store;
  int calls = 0;
  auto a = store.get("v", "s1", giving("one\n", &calls));
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string_view(a->bytes), "one\n");
  EXPECT_EQ(a->tag, stateTag("v", "s1"));
  auto again = store.get("v", "s1", giving("two\n", &calls));
  EXPECT_EQ(again, a);
  EXPECT_EQ(calls, 1);
  auto moved = store.get("v", "s2", giving("two\n", &calls));
  EXPECT_EQ(std::string_view(moved->bytes), "two\n");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(store.builds(), 2u);
  EXPECT_EQ(store.bytes(), 4u);
}

// The tag names the variant's state: every change of the bytes moves it, a new stamp
// whose bytes are the kept ones keeps it, equal states give equal tags.
TEST(AnswerStore, TheTagMovesExactlyWhenTheBytesDo) {
  AnswerStore store;
  struct Step {
    const char* variant;
    const char* stamp;
    const char* bytes;
    int sameTagAs;  // the step whose tag this one must have; -1: one no earlier step had
  };
  const Step steps[] = {
      {"v", "s1", "one\n", -1},
      {"v", "s1", "(not built)\n", 0},   // the same state
      {"v", "s2", "two\n", -1},          // new bytes
      {"v", "s3", "two\n", 2},           // a new stamp, the same bytes
      {"v", "s4", "one\n", -1},          // bytes seen before, but not the kept ones
      {"w", "s4", "one\n", -1},          // another variant
      {"v", "s5", "one\n\n", -1},         // one byte more
      {"v", "s6", "One\n\n", -1},         // one byte other
  };
  std::vector<std::string> tags;
  for (const Step& s : steps) {
    auto a = store.get(s.variant, s.stamp, giving(s.bytes));
    ASSERT_TRUE(a);
    const std::string& tag = a->tag;
    ASSERT_EQ(tag.size(), 26u) << s.stamp;
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 25u);
    if (s.sameTagAs >= 0) {
      EXPECT_EQ(tag, tags[static_cast<std::size_t>(s.sameTagAs)]) << s.variant << " " << s.stamp;
    } else {
      EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 0) << s.variant << " " << s.stamp;
    }
    tags.push_back(tag);
  }
  // Another store of the same process names the same state alike.
  AnswerStore other;
  EXPECT_EQ(other.get("v", "s1", giving("one\n"))->tag, tags[0]);
}

TEST(AnswerStore, StampsOfDifferentSequencesDiffer) {
  Stamp a, b, c, d;
  a.add(std::string_view("ab"));
  a.add(std::string_view("c"));
  b.add(std::string_view("a"));
  b.add(std::string_view("bc"));
  c.add(std::vector<std::string>{"x", "y"});
  d.add(std::vector<std::string>{"xy"});
  EXPECT_NE(a.text(), b.text());
  EXPECT_NE(c.text(), d.text());
}

// Builds the answer `big` into the room given, noting the room's buffer and capacity.
struct Builder {
  std::string big = std::string(2 << 20, 'x');  // large enough for pages of its own
  const char* buffer = nullptr;
  std::size_t capacity = 0;
  AnswerStore::Build build() {
    return [this](AnswerBytes room) -> std::optional<AnswerBytes> {
      EXPECT_TRUE(room.empty());
      capacity = room.capacity();
      room.append(big);
      buffer = room.data();
      return room;
    };
  }
};

TEST(AnswerStore, ABuildGetsRoomAndTheBufferOfAnAnswerNoOneHolds) {
  for (const bool held : {false, true}) {
    AnswerStore store;
    Builder b;
    store.get("v", "s1", b.build());
    store.get("v", "s2", b.build());
    EXPECT_GE(b.capacity, b.big.size() + b.big.size() / 16) << "room for the last answer and more";
    const char* second = b.buffer;
    auto holder = store.get("v", "s2", b.build());
    if (!held) holder.reset();
    store.get("v", "s3", b.build());  // the second answer leaves the store
    store.get("v", "s4", b.build());
    if (held) {
      EXPECT_NE(b.buffer, second) << "a buffer still held is never written into";
      EXPECT_EQ(std::string_view(holder->bytes), b.big);
    } else {
      EXPECT_EQ(b.buffer, second) << "the buffer of an answer no one holds serves again";
    }
  }
}

TEST(AnswerStore, ABuildThatFailsKeepsNothing) {
  AnswerStore store;
  EXPECT_EQ(store.get("v", "s", [](AnswerBytes) { return std::optional<AnswerBytes>(); }), nullptr);
  int calls = 0;
  EXPECT_TRUE(store.get("v", "s", giving("ok\n", &calls)));
  EXPECT_EQ(calls, 1);
}

TEST(AnswerStore, TheLeastRecentlyAskedVariantGoesFirst) {
  AnswerStore store(2, 1 << 20);
  int calls = 0;
  store.get("a", "s", giving("a", &calls));
  store.get("b", "s", giving("b", &calls));
  store.get("a", "s", giving("a", &calls));  // a is now the newer one
  store.get("c", "s", giving("c", &calls));  // b goes
  EXPECT_EQ(store.variants(), 2u);
  EXPECT_EQ(calls, 3);
  store.get("a", "s", giving("a", &calls));
  EXPECT_EQ(calls, 3);
  store.get("b", "s", giving("b", &calls));
  EXPECT_EQ(calls, 4);
}

TEST(AnswerStore, TheByteBoundDropsOldAnswersButKeepsTheNewOne) {
  AnswerStore store(64, 10);
  store.get("a", "s", giving("123456"));
  store.get("b", "s", giving("123456"));
  EXPECT_EQ(store.variants(), 1u);
  EXPECT_EQ(store.bytes(), 6u);
  store.get("c", "s", giving(std::string(50, 'x')));  // larger than the bound alone: kept
  EXPECT_EQ(store.variants(), 1u);
  EXPECT_EQ(store.bytes(), 50u);
}

TEST(AnswerStore, OneVariantIsBuiltOnceForManyCallers) {
  AnswerStore store;
  std::atomic<int> calls{0};
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::jthread> callers;
  std::vector<AnswerStore::Kept> got(12);
  for (auto& g : got) {
    callers.emplace_back([&] {
      started.wait();
      g = store.get("v", "s", [&](AnswerBytes) -> std::optional<AnswerBytes> {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return AnswerBytes("built\n");
      });
    });
  }
  go.set_value();
  callers.clear();
  EXPECT_EQ(calls.load(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got.front());
}

TEST(AnswerStore, ABuildDoesNotHoldOtherVariantsUp) {
  AnswerStore store;
  store.get("fast", "s", giving("fast\n"));
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, building = false;
  std::jthread slow([&] {
    store.get("slow", "s", [&](AnswerBytes) -> std::optional<AnswerBytes> {
      std::unique_lock lock(mu);
      building = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return AnswerBytes("slow\n");
    });
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return building; });
  }
  // While "slow" is being built, "fast" is answered from memory, and a changed "fast" is
  // built at once.
  int calls = 0;
  EXPECT_EQ(store.get("fast", "s", giving("x", &calls))->bytes.c_str(), std::string("fast\n"));
  EXPECT_EQ(store.get("fast", "t", giving("fast2\n", &calls))->bytes.c_str(), std::string("fast2\n"));
  EXPECT_EQ(calls, 1);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
}

}  // namespace
}  // namespace vimbrel::server
