// Placeholder until the runner is built.
#include "proc/proc.h"
