// The connect client: while remote access is on, it keeps this server's record at the
// connect service, so that a friend or an app reaches it with a 9-letter connect code
// instead of its address. The record is filed under an id derived from the code, holds
// the https address sealed with a key derived from the code, and is signed with the
// server's Ed25519 identity key. It also signs and sends the share tickets' records.
//
// Owns: connect.json (connect_state.h) and identity.key (identity_key.h), both 0600.
//
// Thread-safety: every public method may run on any thread at once.
// Lock order: `work_` (held for a whole operation that talks to the service: a step,
// a new code, a forget, a ticket) before `mu_` (the fields, held only for short sections
// and never while a request is on the wire). The pairing lock may be held when
// `readyCode` takes `mu_`. The remote-access lock is taken alone, inside
// `connectAddress`, never under `mu_`.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "http/request.h"
#include "http/response.h"
#include "net/client.h"
#include "server/connect/connect_state.h"
#include "server/connect/connect_times.h"
#include "server/seams/clock.h"
#include "server/seams/connect_service.h"
#include "server/seams/connect_switch.h"
#include "server/seams/remote_access.h"
#include "server/seams/tasks.h"
#include "server/watching.h"

namespace vimbrel::server {

// The status the settings show: {"code": XXX-XXX-XXX or "", "state": off, unavailable,
// registering or ready, "why": a sentence}.
struct ConnectView {
  std::string code;
  std::string state;
  std::string why;
};
template <class F>
void fields(F& f, ConnectView& x) {
  f("code", x.code);
  f("state", x.state);
  f("why", x.why);
}

inline constexpr std::string_view kCouldNotSave = "Could not save the connect code.";

class ConnectClient final : public ConnectSwitch, public ConnectService {
 public:
  struct Needs {
    std::string dataDir;  // "": the code and key in memory only
    const Clock& clock;
    const RemoteAccess& remote;  // the address to publish
    Tasks& tasks;                // the loop and the background forgets
    std::string base;            // the service's base address, without a final "/"
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
    std::string authorities;  // "": the system's certificate authorities
    ConnectTimes times;
  };
  explicit ConnectClient(Needs needs);
  ~ConnectClient() override;

  // ---- switching (remote access, start-up) ----
  // On: failures forgotten, the loop started as a server task with a stop of its own.
  void enable() override;
  // Off: the loop ends and a registered record is forgotten in the background.
  void disable() override;
  bool isOn() const override;

  // ---- the record ----
  // One pass of the loop: registers when the address changed or the record is 7 days
  // old, backs off after failures, forgets the record when there is no address.
  void step();
  // The loop: a step, then a wait for the stop, a kick or `times.loop`; again.
  void run(std::stop_token stop);
  // A new code: the old record forgotten, the new code saved (the result), the loop kicked.
  Result<void> renew();
  // What the settings show.
  ConnectView view() const;
  void writeView(json::Writer& w) const override;
  // The plain 9-letter code while the view is "ready".
  std::optional<std::string> readyCode() const;
  // The https address that would be published; "" when there is none.
  std::string publishAddress() const;
  // The identity seed (32 bytes): loaded, or made when identity.key is absent.
  Result<std::string> identityKey() const;
  // A new code of the connect alphabet; "" when the random source fails (logged).
  std::string newConnectCode() const;

  // ---- share tickets: records under a share code, signed with the same key ----
  // Seals {"a","i","v"} under the share code's key and registers it; "the lookup service
  // did not take the ticket" on any failure.
  Result<void> putTicket(std::string_view shareCode, std::string_view address, std::string_view invite,
                         std::chrono::milliseconds within);
  // Forgets the ticket; "the lookup service did not forget the ticket" on any failure.
  Result<void> dropTicket(std::string_view shareCode, std::chrono::milliseconds within);

  // The server is going away: requests on the wire end within a second or so and no new
  // one is sent, so no background forget or step holds up the server's close.
  void close();
  bool closing() const { return closing_.load(); }

  // POST /api/connect/new (owner at the server computer): a new code; the view.
  void handleConnectNew(http::Request& r, http::ResponseWriter& w);

 private:
  // An answer of the service: its status and its `error` member ("" when none).
  struct Posted {
    int status = 0;
    std::string error;
  };
  Result<Posted> post(std::string_view path, const std::string& message, std::chrono::milliseconds within) const;
  // Signs and sends one request of a share ticket under its share code: the register of
  // `plain` sealed with the code's key, or (plain null) the forget. Whether the service
  // answered 200; a failure to load is logged.
  bool sendTicket(std::string_view shareCode, const std::string* plain, std::chrono::milliseconds within);

  // Reads the key and connect.json once; a malformed code is replaced and saved.
  Result<void> loadLocked() const REQUIRES(mu_);
  Result<void> loadKeyLocked() const REQUIRES(mu_);
  Result<void> saveLocked() const REQUIRES(mu_);
  // connect.json exists (or was loaded), loading works and an address is registered.
  bool registeredLocked() const REQUIRES(mu_);
  // A time stamp greater than every one used before, stored and saved.
  std::int64_t stampLocked() const REQUIRES(mu_);
  // A new code in the state (address and time cleared, time stamp kept).
  Result<void> newCodeLocked() const REQUIRES(mu_);
  // The signed register of the address under the current code.
  Result<void> registerNow(std::string_view address) REQUIRES(work_);
  // The signed forget of the current record, when one is registered.
  void forgetNow() REQUIRES(work_);
  // The view, given what the remote access answers.
  ConnectView viewOf(const ConnectAddress& at) const;

  const std::string path_;
  const std::string keyPath_;
  const Clock& clock_;
  const RemoteAccess& remote_;
  Tasks& tasks_;
  const std::string base_;
  const net::Client client_;
  const ConnectTimes times_;

  Mutex work_ ACQUIRED_BEFORE(mu_);
  mutable Mutex mu_;
  // Loading (and replacing a malformed code) happens on first use, from const reads too.
  bool on_ GUARDED_BY(mu_) = false;
  mutable ConnectState st_ GUARDED_BY(mu_);
  mutable std::string seed_ GUARDED_BY(mu_);  // the Ed25519 seed; never logged
  mutable bool loaded_ GUARDED_BY(mu_) = false;
  int fail_ GUARDED_BY(mu_) = 0;
  std::string why_ GUARDED_BY(mu_);
  std::int64_t next_ GUARDED_BY(mu_) = 0;  // Unix seconds
  std::stop_source loopStop_ GUARDED_BY(mu_);
  Kick kick_;
  std::atomic<bool> closing_{false};
};

}  // namespace vimbrel::server
