/*
 * Sets glibc's malloc arena cap; a refused setting goes unreported.
 */
#include <malloc.h>

#include "base/heap.h"

namespace vimbrel {

void limitHeapArenas() { mallopt(M_ARENA_MAX, 4); }

}  // namespace vimbrel
