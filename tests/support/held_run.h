// A job's run held open, so that a test can try another run while this one keeps its
// flag: the run stops at a gate (the first look-up of its titles, or the first question to
// the lookup switch) until the test releases it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "meta/metadata.h"

namespace vimbrel::testing {

// The first caller of hold() waits there until release(); every later one passes at
// once. The waits are long: they only catch a hang.
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mu_);
    if (entered_) return;
    entered_ = true;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; })) ADD_FAILURE() << "never released";
  }
  void waitEntered() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return entered_; })) ADD_FAILURE() << "never held";
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;
  bool released_ = false;
};

// Look-ups whose first list of titles stops at the gate; they find no title at all.
class GatedLookups final : public meta::Lookups {
 public:
  meta::Asks asks(const std::vector<media::Info>&) override {
    gate.hold();
    return {};
  }
  Result<meta::Meta> film(const std::string&, bool, const meta::Ask&) override { return fail(meta::errNotFound()); }
  Result<meta::Meta> show(const std::string&, int, const std::string&) override { return fail(meta::errNotFound()); }
  Result<meta::Meta> wiki(const std::string&, int) override { return fail(meta::errNotFound()); }
  Result<void> renewPin(const std::string&, bool, std::int64_t, const std::string&) override { return {}; }
  Gate gate;
};

// A run on a thread of its own, held at `gate` once started; it ends when the gate is
// released (at the latest when this goes).
class HeldRun {
 public:
  HeldRun(Gate& gate, std::function<void()> run) : gate_(gate), thread_(std::move(run)) { gate_.waitEntered(); }
  ~HeldRun() {
    gate_.release();
    thread_.join();
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

 private:
  Gate& gate_;
  std::thread thread_;
};

}  // namespace vimbrel::testing
