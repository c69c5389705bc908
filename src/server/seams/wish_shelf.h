// What the library answer shows of the wish list: whether it is offered to the request,
// the profile's arrivals among the titles shown, and a change count for the answer's
// cache. The wish list (server/wishes/wishes.h) is the one real shelf.
//
// Thread-safety: safe from any thread; each call takes the wish list's lock itself, so a
// caller must not hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "server/library/library_answer.h"

namespace vimbrel::server {

class WishShelf {
 public:
  virtual ~WishShelf() = default;
  // Whether the wish list is offered to the request; never to a guest device.
  virtual bool offeredTo(const http::Request& r) const = 0;
  // The profile's arrivals whose titles are shown, each encoded.
  virtual std::vector<JSONText> arrivalsFor(const std::string& profileKey,
                                            const std::function<bool(std::string_view key)>& shown) = 0;
  // Moves when an arrival comes, is seen, or its days to be shown run out.
  virtual std::uint64_t generation() = 0;
};

}  // namespace vimbrel::server
