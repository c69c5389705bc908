// Placeholder until the parser is built.
#include "media/names.h"
