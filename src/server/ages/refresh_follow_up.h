// The manual match's follow-ups as the refresh runs them: its sync and wish-arrival
// steps, in the server's background tasks.
#pragma once

#include "server/ages/match_follow_up.h"
#include "server/library/refresh.h"

namespace vimbrel::server {

class Watching;

class RefreshFollowUp final : public MatchFollowUp {
 public:
  // The steps are read when a task runs, so a step set later is the one that runs.
  RefreshFollowUp(Watching& tasks, const RefreshSteps& steps) : tasks_(tasks), steps_(steps) {}
  void syncAfresh(const std::string& tmdbKey) override;
  void checkArrivals() override;

 private:
  Watching& tasks_;
  const RefreshSteps& steps_;
};

}  // namespace vimbrel::server
