// What the benchmark programs share: times in milliseconds and their quantiles, and an
// answer writer that keeps only the status and the size.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"

namespace vimbrel::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at quantile q (0.5 the median) of the times, 0 for none.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The 1-, 5- and 15-minute load averages ("7.46 7.38 6.71"), noted beside the figures.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Takes an answer and keeps only its status and size.
class DiscardWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Result<void> write(std::string_view bytes) override {
    writeHeader(200);
    size_ += bytes.size();
    return {};
  }
  Result<void> flush() override { return {}; }
  int status() const override { return status_; }
  std::size_t size() const { return size_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vimbrel::bench
