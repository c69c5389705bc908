/*
 * Limits how many FFmpeg runs one client holds: the request's device key and its share go to the
 * slot table together.
 */
#include "server/playback/ffmpeg_slots.h"

#include "server/front/marks.h"

namespace vimbrel::server {

int slotShareOf(const http::Request& r) {
  const devices::PairedDevice* guest = guestOf(r);
  if (guest == nullptr) return stream::kSlotsPerDevice;
  // A server guest given 5 screens may hold 5 slots; with 0 it gets the ordinary guest share.
  if (guest->server && guest->screens > 0) return guest->screens;
  return stream::kSlotsPerGuest;
}

std::optional<stream::Slot> takeFFmpeg(stream::Slots& slots, const http::Request& r) {
  return slots.take(deviceKey(r), slotShareOf(r));
}

void busy(http::ResponseWriter& w) {
  w.header().set("Retry-After", "5");
  http::writeError(w, 503, "Vimbrel is busy converting for other screens. Try again in a moment.");
}

}  // namespace vimbrel::server
