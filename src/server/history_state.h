// What the server keeps for the watched history and the viewing statistics: the history
// itself with its flush state, and the statistics' view of the libraries. Seen by
// watched_flush.cpp and stats.cpp only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "server/server.h"
#include "server/stats.h"
#include "server/watched.h"

namespace vimbrel::server {

struct Server::History {
  // Under the server mutex.
  WatchedData data;
  // A timed flush is scheduled and has not started yet.
  bool pending = false;
  // The history holds changes that watched.json lacks (also after a write that failed,
  // so that the flush at quit still writes them).
  bool unsaved = false;
  // watched.json existed but could be neither read nor moved aside at start: it may hold
  // the whole history, and a later start may read it, so it is never replaced.
  bool keepFile = false;

  // watchedWrite: one flush at a time, each encoding and writing while it holds it, so
  // that snapshots reach the file in the order they were taken and a flush asked for
  // while another writes waits for it.
  std::mutex write;

  // The statistics' view of the libraries and the index states it was made from.
  std::mutex viewMu;
  std::shared_ptr<const StatsLibrary> view;
  std::uint64_t mainGen = 0, privGen = 0;
};

}  // namespace vimbrel::server
