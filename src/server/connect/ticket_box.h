// What a share ticket seals: {"a": the server's https address, "i": the invite code,
// "v": 1}, compact JSON with its members in that order; and the friend side's strict
// check of an opened box.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::server {

inline constexpr std::size_t kMostTicketBox = 400;

struct TicketContent {
  std::string address;
  std::string invite;
};

// The compact JSON a ticket seals.
Result<std::string> ticketBoxText(std::string_view address, std::string_view invite);

// Exactly 12 characters, all of the invite alphabet.
bool validInvite(std::string_view text);

// The address and invite of an opened box: "too big" above 400 bytes; "not a ticket"
// unless the bytes are one JSON object with exactly the members a, i and v and nothing
// after it, v the number 1, i a valid invite code and a an address that the friend
// address rule gives back unchanged.
Result<TicketContent> parseTicketBox(std::string_view bytes);

}  // namespace vimbrel::server
