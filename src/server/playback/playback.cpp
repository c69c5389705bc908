/*
 * Keeps references to the server's shared parts, so everything Needs refers to must outlive this
 * object.
 */
#include "server/playback/playback.h"

namespace vimbrel::server {

Playback::Playback(Needs needs)
    : subtitles_(needs.subtitles),
      keyframes_(needs.keyframes),
      slots_(needs.slots),
      encoder_(needs.encoder),
      features_(needs.features),
      own_(needs.own) {}

}  // namespace vimbrel::server
