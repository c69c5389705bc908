#include "server/connect/share_tickets.h"

#include <algorithm>

#include "log/log.h"

namespace vimbrel::server {

ConnectTickets::ConnectTickets(Needs needs)
    : client_(needs.client),
      invites_(needs.invites),
      clock_(needs.clock),
      tasks_(needs.tasks),
      times_(needs.times) {}

std::optional<std::string> ConnectTickets::readyCode() const { return client_.readyCode(); }

std::string ConnectTickets::ticketAddress() const { return client_.publishAddress(); }

std::string ConnectTickets::newConnectCode() const { return client_.newConnectCode(); }

Result<void> ConnectTickets::putTicket(std::string_view shareCode, std::string_view address, std::string_view invite,
                                       std::chrono::seconds within) {
  return client_.putTicket(shareCode, address, invite, within);
}

void ConnectTickets::forgetLater(std::string_view shareCode) {
  if (shareCode.empty()) return;
  const bool spawned = tasks_.spawn([this, code = std::string(shareCode)](std::stop_token stop) {
    for (const std::chrono::milliseconds delay : times_.retry) {
      if (!sleepUnlessStopped(delay, stop)) return;  // the server goes: the ticket goes by itself
      if (client_.dropTicket(code, times_.request)) return;
    }
    log::logf("%s", kTicketLeftBehind);
  });
  if (!spawned) log::logf("%s", kTicketLeftBehind);
}

void ConnectTickets::runTickets(std::stop_token stop) {
  while (sleepUnlessStopped(times_.every, stop)) ticketStep(stop);
}

void ConnectTickets::ticketStep(std::stop_token stop) {
  const std::string address = client_.publishAddress();
  const std::int64_t now = clock_.unixSeconds();
  const std::vector<DueTicket> waiting = invites_.ticketsDue(address, now);
  std::vector<DueTicket> due;
  {
    // The share lock is let go: the back-off is this upkeep's own state. An entry of an
    // invite that no longer waits (it went, or its ticket was published) goes with it.
    MutexLock lock(mu_);
    if (!address.empty()) {
      for (auto it = next_.begin(); it != next_.end();) {
        const std::string& invite = it->first;
        const bool waits =
            std::any_of(waiting.begin(), waiting.end(), [&](const DueTicket& t) { return t.invite == invite; });
        if (waits) {
          ++it;
        } else {
          fails_.erase(invite);
          it = next_.erase(it);
        }
      }
    }
    for (const DueTicket& t : waiting) {
      auto it = next_.find(t.invite);
      if (it == next_.end() || now >= it->second) due.push_back(t);
    }
  }
  for (const DueTicket& t : due) {
    if (stop.stop_requested() || client_.closing()) return;  // the rest wait for the next start
    const Result<void> put = client_.putTicket(t.shareCode, address, t.invite, times_.request);
    {
      MutexLock lock(mu_);
      if (!put) {
        int& fails = fails_[t.invite];
        next_[t.invite] = clock_.unixSeconds() + times_.backoff[std::min<std::size_t>(fails, times_.backoff.size() - 1)];
        ++fails;
        continue;
      }
      fails_.erase(t.invite);
      next_.erase(t.invite);
    }
    // The invite was used, deleted or given another ticket while this one was on the wire.
    if (!invites_.ticketPublished(t.invite, t.shareCode, address)) forgetLater(t.shareCode);
  }
}

}  // namespace vimbrel::server
