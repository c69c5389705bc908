#include "server/playback/playback.h"

namespace vimbrel::server {

Playback::Playback(Needs needs) : subtitles_(needs.subtitles), keyframes_(needs.keyframes) {}

}  // namespace vimbrel::server
