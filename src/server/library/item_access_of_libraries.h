// Who may use which item of the house's own libraries: the age limit (through the age
// gate), a guest's folders, and where the item routes find their items (the main
// library, the private library with the private check).
//
// Thread-safety: every method is safe from any thread; it takes no lock of its own (the
// libraries and the age gate take theirs).
#pragma once

#include <string_view>

#include "http/request.h"
#include "media/info.h"
#include "media/library.h"
#include "server/front/iteminfo.h"
#include "server/seams/age_gate.h"
#include "server/seams/item_access.h"
#include "server/seams/private_pass.h"

namespace vimbrel::server {

class ItemAccessOfLibraries final : public ItemAccess {
 public:
  ItemAccessOfLibraries(const media::Library& library, const media::Library& privateLibrary, const AgeGate& ageGate,
                        const PrivatePass& privatePass)
      : library_(library), privateLibrary_(privateLibrary), ageGate_(ageGate), privatePass_(privatePass) {}

  // Whether the request may watch the item: its age limit allows it, and a guest device
  // that lists folders gets only what lies in them.
  bool mayWatch(const http::Request& r, const media::Info& item) const override;
  // Where the item routes find their items: the main library, the private library (with
  // the private check), and mayWatch.
  ItemSources itemSources() const;

 private:
  const media::Library& library_;
  const media::Library& privateLibrary_;
  const AgeGate& ageGate_;
  const PrivatePass& privatePass_;
};

}  // namespace vimbrel::server
