// What the share tickets' upkeep needs of the share invites: which invites' tickets are
// due for publishing again, and noting a ticket once it is published.
//
// Thread-safety: safe from any thread. Both calls take the share lock; `isDue` is called
// under it and may take only locks that come after it (the ticket state's). No request
// goes on the wire under either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vimbrel::server {

// A live invite whose ticket should be published (again).
struct DueTicket {
  std::string invite;     // the 12-letter invite code
  std::string shareCode;  // the 9-letter share code of its ticket
};

class TicketedInvites {
 public:
  virtual ~TicketedInvites() = default;
  // Deletes the invites past their life (their tickets forgotten in the background,
  // shares.json saved when one went) and answers the live ones with a ticket whose
  // published address differs from the non-empty `address` and that `isDue` lets
  // through. Nothing when `address` is empty (the expired ones still go).
  virtual std::vector<DueTicket> ticketsDue(std::string_view address, std::int64_t now,
                                            const std::function<bool(std::string_view invite)>& isDue) = 0;
  // The ticket of the invite was published to `address`: when the invite still exists with
  // the same ticket, its published address is noted and shares.json saved. False when the
  // invite went or was given another ticket meanwhile: the caller forgets the new one.
  virtual bool ticketPublished(std::string_view invite, std::string_view shareCode, std::string_view address) = 0;
};

}  // namespace vimbrel::server
