#pragma once

#include "server/refresh.h"

namespace vimbrel::server {
class Watching {};
}  // namespace vimbrel::server
