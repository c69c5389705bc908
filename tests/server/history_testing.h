// Helpers of the watched-history and statistics tests: library index files written into
// a data folder, a time zone set for one test, a timer that a test fires by hand as its
// clock moves, and file reads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.h"
#include "media/info.h"
#include "media/library.h"
#include "server/seams/later.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/library_index.h"

namespace vimbrel::server::historytest {

namespace fs = std::filesystem;

// One entry of a library index file.
using CacheEntry = testing::IndexEntry;

inline media::Info record(const std::string& path, std::string title, int year, std::string show = "",
                          double duration = 3000) {
  media::Info i;
  i.ID = media::idFor(path);
  i.Path = path;
  i.Title = std::move(title);
  i.Year = year;
  i.Show = std::move(show);
  i.Folder = fs::path(path).parent_path().filename().string();
  i.Container = "mp4";
  i.Duration = duration;
  return i;
}

inline void writeIndex(const std::string& file, const std::vector<media::Info>& items) {
  std::vector<CacheEntry> entries;
  for (const auto& i : items) entries.push_back({i.Path, i});
  std::ofstream(file) << *json::encode(entries);
}

using vimbrel::testing::readFile;
using vimbrel::testing::writeFile;

using vimbrel::testing::TimeZone;

// The watched history's timed flush, run when the test's clock reaches its time.
class ManualTimer final : public Later {
 public:
  explicit ManualTimer(std::function<std::int64_t()> now) : now_(std::move(now)) {}

  // What the server hands over (ServerParts::watchedLater): due its wait in whole
  // seconds of the test's clock from now.
  bool runAfter(std::chrono::milliseconds wait, std::function<void()> flush) override {
    std::lock_guard lock(mu_);
    const auto after = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    due_.push_back({now_() + after, std::move(flush)});
    ++scheduled_;
    return true;
  }
  // Runs the flushes whose time has come; how many ran.
  int fire() {
    std::vector<std::function<void()>> now;
    const std::int64_t at = now_();
    {
      std::lock_guard lock(mu_);
      for (auto it = due_.begin(); it != due_.end();) {
        if (it->first <= at) {
          now.push_back(std::move(it->second));
          it = due_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& f : now) f();
    return static_cast<int>(now.size());
  }
  // The next flush without running it (for a test that runs it on a thread of its own).
  std::function<void()> take() {
    std::lock_guard lock(mu_);
    if (due_.empty()) return {};
    auto f = std::move(due_.front().second);
    due_.erase(due_.begin());
    return f;
  }
  int scheduled() {
    std::lock_guard lock(mu_);
    return scheduled_;
  }

 private:
  std::function<std::int64_t()> now_;
  std::mutex mu_;
  std::vector<std::pair<std::int64_t, std::function<void()>>> due_;
  int scheduled_ = 0;
};

}  // namespace vimbrel::server::historytest
