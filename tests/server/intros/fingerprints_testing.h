// Made-up fingerprints for the detection's tests: random values stand for sound. Two
// random values are within 8 bits of each other once in about 300 places, which within
// the gap a shared run may skip would now and then stretch a run's edge by a few seconds;
// a list's own sound therefore has half its bits fixed by its side, so that neighbours of
// different sides differ in at least 16 bits everywhere but where they share a copy.
#pragma once

#include <random>

#include "server/intros/fingerprint_match.h"

namespace vimbrel::server::synthetic {

// Chromaprint's step at 11,025 Hz, and the middle of the window of sound a value stands
// for (a value stands for the window that starts at its place).
constexpr double kStep = 4096.0 / 3 / 11025;
constexpr double kMiddle = kValuesShort * kStep / 2;

// The values of so many seconds of sound.
inline int values(double seconds) { return static_cast<int>(seconds / kStep); }

inline Fingerprint noise(double seconds, unsigned seed) {
  std::mt19937 gen(seed);
  Fingerprint f(values(seconds));
  for (auto& v : f) v = gen();
  return f;
}

// A list's own sound: its high half all 0 (side 0) or all 1 (side 1).
inline Fingerprint own(double seconds, unsigned seed, int side) {
  Fingerprint f = noise(seconds, seed);
  for (auto& v : f) v = side == 0 ? v & 0xffffu : v | 0xffff0000u;
  return f;
}

}  // namespace vimbrel::server::synthetic
