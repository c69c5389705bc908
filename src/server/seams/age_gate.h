// What the item routes and the picture route ask of the age limits.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include <string_view>

#include "http/request.h"
#include "media/info.h"

namespace vimbrel::server {

struct AgeLimit;

class AgeGate {
 public:
  virtual ~AgeGate() = default;
  // Whether a request with this age limit may see the item.
  virtual bool itemShown(const AgeLimit& limit, const media::Info& item) const = 0;
  // Whether the request (which carries its age limit) may see the artwork of this name.
  virtual bool artShown(const http::Request& r, std::string_view name) const = 0;
};

}  // namespace vimbrel::server
