// Share tickets at the connect service: what a friend's-server invite needs of the
// connect client, which publishes a short share code that leads a friend's server to
// this one and to the invite.
//
// Thread-safety: safe from any thread, no lock held by the caller needed. Implementations
// take only their own locks; forgetLater takes them in its background task.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::server {

class ShareTickets {
 public:
  virtual ~ShareTickets() = default;
  // The server's own connect code (9 letters) while its registration is ready.
  virtual std::optional<std::string> readyCode() const = 0;
  // The address a ticket publishes; "" when there is none yet.
  virtual std::string ticketAddress() const = 0;
  // A new connect code (9 letters of the connect alphabet).
  virtual std::string newConnectCode() const = 0;
  // Publishes the ticket: the share code leads to the address and the invite. Gives up
  // after `within`.
  virtual Result<void> putTicket(std::string_view shareCode, std::string_view address, std::string_view invite,
                                 std::chrono::seconds within) = 0;
  // Takes the ticket of this share code off the service, in the background.
  virtual void forgetLater(std::string_view shareCode) = 0;
};

}  // namespace vimbrel::server
