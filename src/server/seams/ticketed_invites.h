// What the share tickets' upkeep needs of the share invites: which invites' tickets are
// due for publishing again, and noting a ticket once it is published.
//
// Thread-safety: safe from any thread. Both calls take the share lock, and call out to
// nothing under it; no request goes on the wire under either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::server {

// A live invite whose ticket is not published to the current address.
struct DueTicket {
  std::string invite;     // the 12-letter invite code
  std::string shareCode;  // the 9-letter share code of its ticket
};

class TicketedInvites {
 public:
  virtual ~TicketedInvites() = default;
  // Deletes the invites past their life (their tickets forgotten in the background,
  // shares.json saved when one went) and answers the live ones with a ticket whose
  // published address differs from the non-empty `address`; the caller holds back those
  // that still wait out a back-off. Nothing when `address` is empty (the expired ones
  // still go).
  virtual std::vector<DueTicket> ticketsDue(std::string_view address, std::int64_t now) = 0;
  // The ticket of the invite was published to `address`: when the invite still exists with
  // the same ticket, its published address is noted and shares.json saved. False when the
  // invite went or was given another ticket meanwhile: the caller forgets the new one.
  virtual bool ticketPublished(std::string_view invite, std::string_view shareCode, std::string_view address) = 0;
};

}  // namespace vimbrel::server
