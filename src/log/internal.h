// What log.cpp, file.cpp and early.cpp share: the one process-wide log state.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"

namespace vimbrel::log::internal {

struct State {
  std::mutex mu;  // every line is written whole under it, to every destination
  std::vector<std::pair<int, Sink>> sinks;
  int nextId = 1;
  bool toStderr = true;
  int file = -1;  // vimbrel.log of the data folder, once openLogFile has opened it
};

State& state();

// The whole line: stamp, message with its control characters escaped (see line()), one
// final line feed.
std::string makeLine(std::string_view message);

// The early lines (early.cpp).
void clearEarly();

}  // namespace vimbrel::log::internal
