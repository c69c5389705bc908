// The certification loop's timing and passes, apart from what a pass asks.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace vimbrel::server {

// What one pass of the loop asks. Called from the loop's thread only, with no lock held.
class RatingsWork {
 public:
  virtual ~RatingsWork() = default;
  // The film-database key in force; none while lookups are switched off.
  virtual std::optional<std::string> key() = 0;
  // Tops up certifications, and retries titles not found; each answers the titles handled.
  virtual int topUp(const std::string& key) = 0;
  virtual int retry(const std::string& key) = 0;
};

// The loop's waits: false once the loop is to end. Tests stand in for them.
class RatingsWaits {
 public:
  virtual ~RatingsWaits() = default;
  virtual bool wait(std::chrono::milliseconds d, std::stop_token stop) = 0;
};

// Waits the time, or until `stop` is requested.
RatingsWaits& clockWaits();

// The certification loop: first after `first`, then again after `busy` while a pass found
// work, else after `idle`. Each pass asks the work for the film-database key (none: the
// pass does nothing), tops up certifications with it, then takes the key afresh and
// retries titles not found; the work is the sum of their answers.
struct RatingsLoop {
  std::chrono::milliseconds first{20000};
  std::chrono::milliseconds busy{2000};
  std::chrono::milliseconds idle{60000};
};
// Runs until `stop` is requested (or a wait answers false).
void runRatings(RatingsWork& work, const RatingsLoop& loop, RatingsWaits& waits, std::stop_token stop);

}  // namespace vimbrel::server
