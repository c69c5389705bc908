// The tables are constants in the header; this file gives the component its library.
#include "stream/tables.h"
