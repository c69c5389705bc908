// The manual match's follow-ups as the refresh runs them: its sync and wish-arrival
// steps, in the server's background tasks.
#pragma once

#include "server/ages/match_follow_up.h"
#include "server/seams/metadata_sync.h"
#include "server/seams/wish_arrivals.h"

namespace vimbrel::server {

class Watching;

class RefreshFollowUp final : public MatchFollowUp {
 public:
  // The refresh's own metadata work and arrivals check (the server's choice of each);
  // every reference outlives this.
  RefreshFollowUp(Watching& tasks, MetadataSync& metadata, WishArrivals& arrivals)
      : tasks_(tasks), metadata_(metadata), arrivals_(arrivals) {}
  void syncAfresh(const std::string& tmdbKey) override;
  void checkArrivals() override;

 private:
  Watching& tasks_;
  MetadataSync& metadata_;
  WishArrivals& arrivals_;
};

}  // namespace vimbrel::server
