// What tests stand in for when they make the metadata component (metadata.h); each
// absent one is the real one: the wall clock, a pause that sleeps, the online look-ups.
#pragma once

namespace vimbrel::meta {

class Clock;
class Pause;
class Lookups;

struct StandIns {
  const Clock* clock = nullptr;
  Pause* pause = nullptr;
  Lookups* lookups = nullptr;
};

}  // namespace vimbrel::meta
