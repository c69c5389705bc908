// The address a plan that converts or remuxes is played at: the stream route of the item
// with the plan's options in its query, keys in alphabetical order.
#pragma once

#include <string>

#include "stream/plan.h"

namespace vimbrel::server {

// "/api/media/" + id + "/stream?" and the query: "a" the audio position, "ac" the audio
// mode, "bs" the burn index (-1 for none), "fmt" the client's container when it is "mkv"
// or "ts", "h" the height (0 for none), "sp" the speed with two decimals when it is one
// served by conversion, "start" with three decimals, "tm" and "vc" as "true" or "false".
std::string streamAddress(const std::string& id, int audio, const stream::Plan& plan, int burn,
                          const std::string& container, double speed, double start);

}  // namespace vimbrel::server
