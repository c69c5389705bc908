/*
 * Turns a plan into the stream route's address, whose query handleStream later reads back into
 * FFmpeg options.
 */
#include "server/playback/stream_address.h"

#include <utility>
#include <vector>

#include "base/format.h"
#include "net/client.h"

namespace vimbrel::server {

std::string streamAddress(const std::string& id, int audio, const stream::Plan& plan, int burn,
                          const std::string& container, double speed, double start) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  // Numbers are fixed to text here, so the start is rounded to the millisecond: 12.3456 goes out
  // as 12.346.
  std::vector<std::pair<std::string, std::string>> query{
      {"a", strf("%d", audio)},
      {"ac", plan.audio},
      {"bs", strf("%d", burn)},
      {"h", strf("%d", plan.height)},
      {"start", strf("%.3f", start)},
      {"tm", flag(plan.tonemap)},
      {"vc", flag(plan.videoCopy)},
  };
  // Any other container name adds no key, so the client's own text never gets into the address.
  if (container == "mkv" || container == "ts") query.emplace_back("fmt", container);
  if (stream::fastSpeed(speed)) query.emplace_back("sp", strf("%.2f", speed));
  return "/api/media/" + id + "/stream?" + net::formEncode(std::move(query));
}

}  // namespace vimbrel::server
