// The phones linked to the private folders, as the private library sees them: whether a
// request comes from a linked phone, when the private library may be scanned again, the
// link code and the phones for the settings page, and forgetting every phone.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. None of them
// calls back into the private library.
#pragma once

#include "http/request.h"
#include "json/json.h"

namespace vimbrel::server {

class PrivatePhones {
 public:
  virtual ~PrivatePhones() = default;
  // Whether the request comes from a linked phone: a valid signed request, or the bare
  // key of a phone that has never signed. Never for a guest device. A signed request
  // uses up its nonce.
  virtual bool linkedPhone(const http::Request& r) = 0;
  // True when the last private rescan asked through this is more than the rescan pause
  // ago (20 s); the rescan then counts as made now, so two callers in a row get one true.
  virtual bool rescanDue() = 0;
  // The "private" block of the settings answer: {"code": the link code (made anew when
  // there is none or it ran out), "phones": [{"name","added"}] oldest first}.
  virtual void writeStatus(json::Writer& w) = 0;
  // Unlinks every phone and ends every pass and used nonce; the positions stay.
  virtual void forgetPhones() = 0;
};

}  // namespace vimbrel::server
