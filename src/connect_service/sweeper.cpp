#include "connect_service/sweeper.h"

#include "base/mutex.h"

namespace vimbrel::connect_service {

Sweeper::Sweeper(Service& service, std::chrono::milliseconds every)
    : thread_([&service, every](std::stop_token stop) {
        do {
          (void)service.sweep();  // a failure is logged by the service; the next sweep tries again
        } while (sleepUnlessStopped(every, stop));
      }) {}

Sweeper::~Sweeper() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace vimbrel::connect_service
