// Share invites: shares.json, the invites' list on the settings page, POST and DELETE
// /api/shares, and the one use of an invite by pairing, which makes the guest device.
// The rules a guest is held to afterwards live where they apply: the guard (speed limit,
// no profiles), the item access (folders) and the FFmpeg slots.
//
// Owns: shares.json (0600, through the atomic writer; a credential file).
//
// Thread-safety: every method may run on any thread at once; the invites are guarded by
// the share lock `mu_`.
//
// Lock order: the pairing lock (the device store's) before the share lock; the share
// lock is a leaf otherwise: the settings are read, the share tickets' back-off consulted
// and their requests made with it let go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "devices/store.h"
#include "http/request.h"
#include "http/response.h"
#include "server/seams/clock.h"
#include "server/seams/guest_shares.h"
#include "server/seams/settings.h"
#include "server/seams/share_tickets.h"
#include "server/seams/ticketed_invites.h"
#include "server/shares/invite.h"

namespace vimbrel::server {

class Shares final : public GuestShares, public TicketedInvites {
 public:
  struct Needs {
    std::string dataDir;  // "": invites in memory only
    const Clock& clock;
    const ConfigSource& config;  // the media and private folders
    ShareTickets& tickets;
    // Tests: a source of invite codes (the secure random source by default).
    std::string (*newCode)() = &newInviteCode;
  };
  explicit Shares(Needs needs);

  // Pairing: the live invite of this code, unused (peek) or used up (take: deleted,
  // shares.json saved, its ticket forgotten). Nothing for an unknown or expired code.
  std::optional<devices::Invite> peekInvite(std::string_view code);
  std::optional<devices::Invite> takeInvite(std::string_view code);

  // The settings answer's "shares": the live invites, newest first. Expired ones leave
  // the list (and shares.json at its next write) and their tickets are forgotten.
  void writeList(json::Writer& w) const override;

  // POST /api/shares and DELETE /api/shares/{code} (shares_handlers.cpp).
  void handleCreateShare(http::Request& r, http::ResponseWriter& w);
  void handleDeleteShare(http::Request& r, http::ResponseWriter& w);

  // The share tickets' upkeep (seams/ticketed_invites.h).
  std::vector<DueTicket> ticketsDue(std::string_view address, std::int64_t now) override;
  bool ticketPublished(std::string_view invite, std::string_view shareCode, std::string_view address) override;

  // Tests: the invites in memory, by code.
  std::map<std::string, Invite> snapshot() const;

 private:
  using Invites = std::map<std::string, Invite>;
  // Reads shares.json once.
  void loadLocked() const REQUIRES(mu_);
  // Writes shares.json; a failure is logged "save shares: %v".
  void saveLocked() const REQUIRES(mu_);
  // The stored invite of this code, every key compared in constant time.
  Invites::iterator findLocked(std::string_view code) const REQUIRES(mu_);
  // peekInvite and takeInvite; the ticket to forget when one was taken.
  std::optional<devices::Invite> useLocked(std::string_view code, bool take, std::string& ticket) REQUIRES(mu_);
  // Stores a new invite under its code and saves.
  void storeLocked(const std::string& code, Invite invite) REQUIRES(mu_);
  // Drops the invite of this code; its ticket, or "".
  std::string dropLocked(std::string_view code) REQUIRES(mu_);

  std::string path_;
  const Clock& clock_;
  const ConfigSource& config_;
  ShareTickets& tickets_;
  std::string (*newCode_)();

  // The list drops expired invites, so the const reads change state too.
  mutable Mutex mu_;  // the share lock
  mutable bool loaded_ GUARDED_BY(mu_) = false;
  mutable Invites invites_ GUARDED_BY(mu_);
  // shares.json could not be read and could not be kept aside either: never written over.
  mutable bool keepFile_ GUARDED_BY(mu_) = false;
};

}  // namespace vimbrel::server
