// The connect service: a short code that lets an app find this server from anywhere.
// What the settings page shows of it.
//
// Thread-safety: safe from any thread, no lock held by the caller needed.
#pragma once

#include "json/json.h"

namespace vimbrel::server {

class ConnectService {
 public:
  virtual ~ConnectService() = default;
  // The "connect" block of the settings answer: one JSON value.
  virtual void writeView(json::Writer& w) const = 0;
};

}  // namespace vimbrel::server
