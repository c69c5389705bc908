// Runs the service's sweep at once and then every `every` (an hour in the program), on
// a thread of its own until it is destroyed.
//
// Thread-safety: made and destroyed by one thread; the sweep itself is the service's.
#pragma once

#include <chrono>
#include <thread>

#include "connect_service/service.h"

namespace vimbrel::connect_service {

class Sweeper {
 public:
  Sweeper(Service& service, std::chrono::milliseconds every);
  ~Sweeper();
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace vimbrel::connect_service
