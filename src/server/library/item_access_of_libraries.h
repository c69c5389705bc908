// Who may use which item of the house's own libraries: the age limit (through the age
// gate), a guest's folders, and where the item routes find their items (the main
// library, the private library with the private folders' pass).
//
// Thread-safety: every method is safe from any thread; it takes no lock of its own (the
// libraries, the age gate and the pass take theirs).
#pragma once

#include <memory>
#include <string_view>

#include "http/request.h"
#include "media/info.h"
#include "media/library.h"
#include "server/seams/age_gate.h"
#include "server/seams/own_items.h"
#include "server/seams/private_pass.h"

namespace vimbrel::server {

class ItemAccessOfLibraries final : public OwnItems {
 public:
  ItemAccessOfLibraries(const media::Library& library, const media::Library& privateLibrary, const AgeGate& ageGate,
                        const PrivatePass& privatePass)
      : library_(library), privateLibrary_(privateLibrary), ageGate_(ageGate), privatePass_(privatePass) {}

  // Whether the request may watch the item: its age limit allows it, and a guest device
  // that lists folders gets only what lies in them.
  bool mayWatch(const http::Request& r, const media::Info& item) const override;
  // Where the item routes find their items: the main library, the private library, and
  // the private folders' pass.
  std::shared_ptr<const media::Info> mainItem(std::string_view id) const override;
  std::shared_ptr<const media::Info> privateItem(std::string_view id) const override;
  bool privateOK(const http::Request& r, std::string_view id) const override;
  bool isPrivate(const media::Info& item) const override;

 private:
  const media::Library& library_;
  const media::Library& privateLibrary_;
  const AgeGate& ageGate_;
  const PrivatePass& privatePass_;
};

}  // namespace vimbrel::server
