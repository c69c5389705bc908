// The private folders' pass: whether a request may use an item of the private library
// (it carries the code, or comes from a phone linked to the private folders). The item
// routes ask it before they serve a private item.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include <string_view>

#include "http/request.h"

namespace vimbrel::server {

class PrivatePass {
 public:
  virtual ~PrivatePass() = default;
  // Whether the request may use the private item of that id.
  virtual bool privateOK(const http::Request& r, std::string_view id) const = 0;
};

}  // namespace vimbrel::server
