// Process-wide settings of the heap, made once at start before any thread runs.
#pragma once

namespace vimbrel {

// Caps the number of separate heaps (arenas) the C library keeps for threads. By default
// it makes one per thread up to eight per processor; the server's request threads come
// and go, and each left megabytes of freed answer buffers in an arena of its own, which
// the process kept. Four arenas hold the server's peak near its working size, and the
// library answer benchmark shows no slower answers for it.
void limitHeapArenas();

}  // namespace vimbrel
