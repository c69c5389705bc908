/*
 * Waits and then works inside one spawned task.
 */
#include "server/seams/later.h"

#include "server/watching.h"

namespace vimbrel::server {

bool TaskLater::runAfter(std::chrono::milliseconds wait, std::function<void()> task) {
  // Captures this, so the TaskLater must outlive the task.
  return tasks_.spawn([this, wait, task = std::move(task)](std::stop_token stop) {
    tasks_.pause(wait, stop);
    task();
  });
}

}  // namespace vimbrel::server
