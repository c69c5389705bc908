// Every place of a conversion queue taken by a stand-in run that waits until the test lets
// it go, so that a test can see what waits for a place and what a wait that ends does.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/convert.h"
#include "support/eventually.h"

namespace vimbrel::testing {

class HeldQueue {
 public:
  // Takes the queue's `places` places (all of them) and returns once they are held.
  explicit HeldQueue(stream::Conversions& queue, int places = stream::kConversionPlaces) {
    for (int i = 0; i < places; ++i) {
      holders_.emplace_back([this, &queue] {
        (void)queue.inPlace({}, [this] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, kHangBound, [this] { return released_; })) ADD_FAILURE() << "queue never let go";
        });
      });
    }
    if (!eventually([&] { return queue.taken() == places; })) ADD_FAILURE() << "the queue's places were never taken";
  }
  HeldQueue(const HeldQueue&) = delete;
  HeldQueue& operator=(const HeldQueue&) = delete;
  ~HeldQueue() { release(); }

  // Lets the held runs end and waits for them.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    for (std::jthread& t : holders_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<std::jthread> holders_;
};

}  // namespace vimbrel::testing
