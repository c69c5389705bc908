// The share tickets of friend's-server invites at the connect service: published when an
// invite is made, forgotten in the background when it is used, deleted or expired, and
// kept current by an upkeep that republishes them whenever the server's address changes.
//
// Thread-safety: every method may run on any thread at once.
// Locks: the ticket state's `mu_` is a leaf, never held with the share lock (taken
// inside TicketedInvites) nor while a request is on the wire, which takes the connect
// client's `work_` and then its `mu_`.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include "base/mutex.h"
#include "server/connect/connect_client.h"
#include "server/connect/connect_times.h"
#include "server/seams/clock.h"
#include "server/seams/share_tickets.h"
#include "server/seams/tasks.h"
#include "server/seams/ticketed_invites.h"

namespace vimbrel::server {

inline constexpr std::string_view kTicketLeftBehind =
    "a share's ticket could not be taken off the lookup service; it goes there by itself";

class ConnectTickets final : public ShareTickets {
 public:
  struct Needs {
    ConnectClient& client;
    TicketedInvites& invites;
    const Clock& clock;
    Tasks& tasks;  // the background forgets
    TicketTimes times;
  };
  explicit ConnectTickets(Needs needs);

  std::optional<std::string> readyCode() const override;
  std::string ticketAddress() const override;
  std::string newConnectCode() const override;
  Result<void> putTicket(std::string_view shareCode, std::string_view address, std::string_view invite,
                         std::chrono::seconds within) override;
  // Up to four attempts, each after its delay, stopping at the first that works; nothing
  // for an empty code.
  void forgetLater(std::string_view shareCode) override;

  // The upkeep: waits `times.every`, runs a step, again, until `stop`.
  void runTickets(std::stop_token stop);
  // Republishes the tickets whose address is out of date and due, and lets the expired
  // invites go.
  void ticketStep(std::stop_token stop = {});

 private:
  ConnectClient& client_;
  TicketedInvites& invites_;
  const Clock& clock_;
  Tasks& tasks_;
  const TicketTimes times_;

  // Republication back-off per invite code, in memory only.
  mutable Mutex mu_;
  std::map<std::string, int, std::less<>> fails_ GUARDED_BY(mu_);
  std::map<std::string, std::int64_t, std::less<>> next_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
