#pragma once

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace vimbrel::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;
// A wrapper around a handler (the guard, compression, the shield, route wrappers).
using Middleware = std::function<Handler(Handler)>;

}  // namespace vimbrel::http
