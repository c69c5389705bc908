// The log lines written while it lives, without their date and time.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace vimbrel::testing {

class LogCapture {
 public:
  LogCapture() {
    id_ = log::addSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      std::string_view msg = line.substr(std::min<std::size_t>(20, line.size()));  // "2006/01/02 15:04:05 "
      if (msg.ends_with('\n')) msg.remove_suffix(1);
      lines_.emplace_back(msg);
    });
  }
  ~LogCapture() { log::removeSink(id_); }
  LogCapture(const LogCapture&) = delete;
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // How many lines are `line`, and how many begin with `prefix`.
  std::size_t count(std::string_view line) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  std::size_t countFrom(std::string_view prefix) {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

 private:
  int id_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace vimbrel::testing
