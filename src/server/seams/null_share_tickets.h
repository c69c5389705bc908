// Stands in for the connect client's share tickets, which are not built yet: no connect
// code is ever ready, so a friend's-server invite is refused before a ticket is needed.
#pragma once

#include "server/seams/share_tickets.h"

namespace vimbrel::server {

class NullShareTickets final : public ShareTickets {
 public:
  std::optional<std::string> readyCode() const override { return std::nullopt; }
  std::string ticketAddress() const override { return ""; }
  std::string newConnectCode() const override { return ""; }
  Result<void> putTicket(std::string_view, std::string_view, std::string_view, std::chrono::seconds) override {
    return fail("the lookup service did not take the ticket");
  }
  void forgetLater(std::string_view) override {}
};

// One for the whole process (it has no state).
inline ShareTickets& nullShareTickets() {
  static NullShareTickets tickets;
  return tickets;
}

}  // namespace vimbrel::server
