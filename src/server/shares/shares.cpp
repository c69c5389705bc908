/*
 * Keeps the share invites in a map by code and mirrors it to shares.json when there is a data
 * directory. The methods here that callers reach take mu_ and then load the file on first use, so
 * invites_ is filled before it is searched or changed. Peeking and taking share useLocked and
 * differ only in whether the invite is erased. Tickets of removed invites are collected under the
 * lock and passed to tickets_.forgetLater once it is released.
 */
#include "server/shares/shares.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "log/log.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

namespace {

// The creation time and the ticket stay behind: pairing gets only what describes the guest.
devices::Invite forPairing(const Invite& i) {
  return devices::Invite{.kind = i.kind,
                         .name = i.name,
                         .folders = i.folders,
                         .kbps = i.kbps,
                         .screens = i.screens,
                         .downloads = i.downloads};
}

// One row of the settings page's list.
struct ListRow {
  std::string code;
  // Points into invites_, so a row is valid only while the share lock is held and the invite is
  // not erased.
  const Invite* invite = nullptr;
};

void writeRow(json::Writer& w, const ListRow& row) {
  const Invite& i = *row.invite;
  w.beginObject();
  w.field("code", row.code);
  w.field("name", i.name);
  w.field("folders", i.folders);
  w.field("kbps", i.kbps);
  w.field("created", i.created);
  if (i.kind == kServerKind) {
    w.field("kind", i.kind);
    w.field("screens", i.screens);
    w.field("downloads", i.downloads);
    w.field("shareCode", shownShareCode(i.ticket));
  }
  w.endObject();
}

}  // namespace

// Without a data directory path_ stays empty, which loadLocked and saveLocked read as "memory
// only".
Shares::Shares(Needs needs)
    : path_(needs.dataDir.empty() ? "" : (std::filesystem::path(needs.dataDir) / "shares.json").string()),
      clock_(needs.clock),
      config_(needs.config),
      tickets_(needs.tickets),
      newCode_(needs.newCode) {}

void Shares::loadLocked() const {
  if (loaded_) return;
  // Set before the read, so a load that fails is not tried again and can't replace invites made
  // since.
  loaded_ = true;
  invites_.clear();
  if (path_.empty()) return;
  // A damaged file is kept aside; one that could not be kept aside is never written over.
  keepFile_ = !statefile::loadKept(path_, invites_);
}

void Shares::saveLocked() const {
  if (path_.empty()) return;
  // The change still holds in memory, but it is lost when the process ends.
  if (keepFile_) {
    log::logf("save shares: %v", errorf("%s could not be read or kept aside, so it is not written over",
                                        std::filesystem::path(path_).filename().string()));
    return;
  }
  if (auto saved = statefile::writeJSONFile(path_, invites_); !saved) log::logf("save shares: %v", saved.error());
}

// Does not load the file itself: the caller must have run loadLocked under the same lock. The
// iterator is good until that invite is erased.
Shares::Invites::iterator Shares::findLocked(std::string_view code) const {
  // Every stored code is compared, each in constant time, so the answer's timing tells
  // nothing of how much of a guess was right.
  auto found = invites_.end();
  for (auto it = invites_.begin(); it != invites_.end(); ++it) {
    if (devices::sameSecret(it->first, code)) found = it;
  }
  return found;
}

std::optional<devices::Invite> Shares::useLocked(std::string_view code, bool take, std::string& ticket) {
  loadLocked();
  auto it = findLocked(code);
  // An expired invite is not found, and stays stored until the list meets it.
  if (it == invites_.end() || !inviteLive(it->second, clock_.unixSeconds())) return std::nullopt;
  // Copied before the erase below, which ends the life of what the iterator points to.
  devices::Invite out = forPairing(it->second);
  if (take) {
    ticket = it->second.ticket;
    // Lookup and erase happen under one hold of the lock, so two pairings at the same moment can't
    // both use the code.
    invites_.erase(it);
    saveLocked();
  }
  return out;
}

std::optional<devices::Invite> Shares::peekInvite(std::string_view code) {
  MutexLock lock(mu_);
  std::string unused;
  return useLocked(code, false, unused);
}

std::optional<devices::Invite> Shares::takeInvite(std::string_view code) {
  std::string ticket;
  std::optional<devices::Invite> taken;
  {
    MutexLock lock(mu_);
    taken = useLocked(code, true, ticket);
  }
  if (!ticket.empty()) tickets_.forgetLater(ticket);
  return taken;
}

void Shares::writeList(json::Writer& w) const {
  std::vector<std::string> expiredTickets;
  {
    MutexLock lock(mu_);
    loadLocked();
    const std::int64_t now = clock_.unixSeconds();
    // Only memory changes here, with no save: after a restart an expired invite can be loaded from
    // the file again, and is dropped again by the same test.
    std::erase_if(invites_, [&](const auto& e) {
      if (inviteLive(e.second, now)) return false;
      if (!e.second.ticket.empty()) expiredTickets.push_back(e.second.ticket);
      return true;
    });
    std::vector<ListRow> rows;
    for (const auto& [code, invite] : invites_) rows.push_back({code, &invite});
    // The map runs in code order, and the stable sort keeps that order among invites made in the
    // same second.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ListRow& a, const ListRow& b) { return a.invite->created > b.invite->created; });
    w.beginArray();
    for (const ListRow& row : rows) writeRow(w, row);
    w.endArray();
  }
  for (const std::string& t : expiredTickets) tickets_.forgetLater(t);
}

void Shares::storeLocked(const std::string& code, Invite invite) {
  loadLocked();
  // An invite already stored under this code is replaced.
  invites_[code] = std::move(invite);
  saveLocked();
}

std::string Shares::dropLocked(std::string_view code) {
  loadLocked();
  std::string ticket;
  if (auto it = findLocked(code); it != invites_.end()) {
    ticket = it->second.ticket;
    invites_.erase(it);
  }
  // Runs for an unknown code too, where nothing is erased and the answer is "". The write also
  // removes from the file expired invites that writeList dropped from memory.
  saveLocked();
  return ticket;
}

// Expiry is judged by the caller's `now`, not by clock_.
std::vector<DueTicket> Shares::ticketsDue(std::string_view address, std::int64_t now) {
  std::vector<DueTicket> due;
  std::vector<std::string> expiredTickets;
  {
    MutexLock lock(mu_);
    loadLocked();
    const std::size_t before = invites_.size();
    std::erase_if(invites_, [&](const auto& e) {
      if (inviteLive(e.second, now)) return false;
      if (!e.second.ticket.empty()) expiredTickets.push_back(e.second.ticket);
      return true;
    });
    if (invites_.size() != before) saveLocked();
    for (const auto& [code, invite] : invites_) {
      // Due means published at another address than the present one: a ticket stored for address A
      // is due when `address` is B, and not when it is A. With no address nothing is due.
      if (invite.ticket.empty() || address.empty() || invite.ticketAddr == address) continue;
      due.push_back(DueTicket{.invite = code, .shareCode = invite.ticket});
    }
  }
  for (const std::string& t : expiredTickets) tickets_.forgetLater(t);
  return due;
}

bool Shares::ticketPublished(std::string_view invite, std::string_view shareCode, std::string_view address) {
  MutexLock lock(mu_);
  loadLocked();
  auto it = invites_.find(std::string(invite));
  // The lock was free since ticketsDue listed the invite, so it may have been taken, deleted or
  // expired; the new address is recorded only if the same ticket is still there.
  if (it == invites_.end() || it->second.ticket != shareCode || !inviteLive(it->second, clock_.unixSeconds())) {
    return false;
  }
  it->second.ticketAddr = std::string(address);
  saveLocked();
  return true;
}

std::map<std::string, Invite> Shares::snapshot() const {
  MutexLock lock(mu_);
  loadLocked();
  return invites_;
}

}  // namespace vimbrel::server
