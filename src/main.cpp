// The program's entry.
#include "app/startup.h"
#include "base/heap.h"

int main(int argc, char** argv) {
  // Comes before run, whose result becomes the process's exit status.
  vimbrel::limitHeapArenas();
  return vimbrel::app::run(argc, argv);
}
