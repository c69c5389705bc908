// The phones linked to the private folders and what they may open: private.json (the
// linked phones and the private items' positions), the link code and its lock-outs, the
// check of signed requests and bare keys, the used nonces, and the passes that open one
// private item for a while from the device that asked for one. POST /api/private/link
// and POST /api/private/pass are its handlers.
//
// Owns: private.json (0600, indented, through the atomic writer; a credential file).
//
// Thread-safety: every method may run on any thread at once; the whole store is guarded
// by its one lock `mu_`.
//
// Lock order: `mu_` is a leaf, never held with another lock of the server; the private
// library is asked, and the private rescan runs, with it let go.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "devices/group_tries.h"
#include "http/request.h"
#include "http/response.h"
#include "media/library.h"
#include "server/private/link_tries.h"
#include "server/private/phone_keys.h"
#include "server/seams/clock.h"
#include "server/seams/private_pass.h"
#include "server/seams/private_phones.h"
#include "server/seams/private_positions.h"

namespace vimbrel::server {

// One linked phone as private.json keeps it, under the hash of its key.
struct PrivatePhone {
  std::string name;            // at most 40 bytes
  std::int64_t added = 0;      // Unix seconds
  std::vector<PhoneSig> sigs;  // empty for a phone linked before phones signed
  bool signedOnce = false;     // it has sent a valid signed request

  bool operator==(const PrivatePhone&) const = default;
};

template <class F>
void fields(F& f, PrivatePhone& x) {
  f("name", x.name);
  f("added", x.added);
  f.omitEmpty("sigs", x.sigs);
  f.omitEmpty("signed", x.signedOnce);
}

// private.json.
struct PrivateFile {
  std::map<std::string, PrivatePhone> phones;  // by key hash
  std::map<std::string, double> pos;           // private item ID -> seconds

  bool operator==(const PrivateFile&) const = default;
};

template <class F>
void fields(F& f, PrivateFile& x) {
  f("phones", x.phones);
  f("pos", x.pos);
}

// The store's numbers; tests shrink them.
struct PrivateLimits {
  std::int64_t codeLife = 600;  // a link code's seconds
  LinkTriesLimits addresses;    // wrong codes per caller address
  // Wrong codes of all addresses: 30 within 600 s lock linking for everybody for 300 s.
  devices::GroupLimit everybody{.window = 600, .fails = 30, .lockFor = 300};
  std::int64_t skew = 300;        // a signed request's time stamp, either way of now
  std::size_t nonces = 50000;     // used nonces remembered at once
  std::int64_t nonceLife = 600;   // seconds a used nonce is remembered
  std::size_t passes = 10000;     // live passes at once
  std::int64_t passLife = 21600;  // a pass's seconds
  std::int64_t rescanPause = 20;  // seconds between the private list's rescans
  std::size_t maxName = 40;       // a phone's name, in bytes
};

class PrivateStore final : public PrivatePhones, public PrivatePass, public PrivatePositions {
 public:
  struct Needs {
    std::string dataDir;  // "": the store in memory only
    const Clock& clock;
    const media::Library& library;  // the private library (the items a pass may name)
    PrivateLimits limits = {};
    // Tests: the sources of phone keys and passes (the secure random source by default).
    Result<std::string> (*newKey)() = &newPhoneKey;
    Result<std::string> (*newPass)() = &newPassToken;
  };
  explicit PrivateStore(Needs needs);

  // Who a request is, as far as the private folders go: the phone's key hash, and
  // whether it signed the request. Nothing for a guest device, a signature that does not
  // check (a valid one uses up its nonce), a bare key when a signature is required, and
  // a bare key of a phone that has signed before.
  struct Who {
    std::string keyHash;
    bool signedRequest = false;
  };
  std::optional<Who> privateWho(const http::Request& r, bool signatureRequired) const;
  // Whether the pass opens the item for this request (GET or HEAD under the item's own
  // address, from the device, or the address, that asked for it).
  bool passOK(const http::Request& r, std::string_view pass, std::string_view id) const;

  // PrivatePass: a pass in the query (`pp`) unless the request carries a signature;
  // else the phone's own credentials.
  bool privateOK(const http::Request& r, std::string_view id) const override;

  // PrivatePhones.
  bool linkedPhone(const http::Request& r) override;
  bool rescanDue() override;
  void writeStatus(json::Writer& w) override;
  void forgetPhones() override;

  // PrivatePositions.
  double position(std::string_view id) const override;
  void store(std::string_view id, double pos) override;
  void carry(const media::Moves& moved) override;

  // POST /api/private/link and POST /api/private/pass (private_store_handlers.cpp).
  void handlePrivateLink(http::Request& r, http::ResponseWriter& w);
  void handlePrivatePass(http::Request& r, http::ResponseWriter& w);

  // Tests: private.json as the store holds it, and the used nonces and live passes.
  PrivateFile snapshot() const;
  std::size_t nonceCount() const;
  std::size_t passCount() const;

 private:
  // A pass: the phone it was given to, the device binding (and, for a caller without a
  // device token, its address) it is bound to, the item and its end in Unix seconds.
  struct Pass {
    std::string phone;
    std::string device;
    std::string address;
    std::string media;
    std::int64_t until = 0;
  };
  // An answer decided under the lock and written once it is let go.
  struct Answer {
    int status = 200;
    std::string text;  // the refusal's sentence, or the key or pass
    std::int64_t until = 0;
  };

  // Reads private.json once.
  void loadLocked() const REQUIRES(mu_);
  // Writes private.json; a failure is logged "save private: %v".
  Result<void> saveLocked() const REQUIRES(mu_);
  // The write itself, its failure not yet logged.
  Result<void> writeLocked() const REQUIRES(mu_);
  // A known phone without sigs gets those of its key, and private.json is saved.
  void learnKeyLocked(const std::string& keyHash, std::string_view key) const REQUIRES(mu_);
  // The key hash of the phone that signed the request, its nonce then used up.
  std::optional<std::string> signedLocked(const http::Request& r, std::string_view header) const REQUIRES(mu_);
  // Whether the nonce is new and there is room to remember it (it then is).
  bool useNonceLocked(const std::string& key, std::int64_t now) const REQUIRES(mu_);
  // The change behind each handler.
  Answer linkLocked(const std::string& address, std::string_view code, std::string_view name) REQUIRES(mu_);
  Answer passLocked(const std::string& pass, Pass given) REQUIRES(mu_);

  std::string path_;
  const Clock& clock_;
  const media::Library& library_;
  const PrivateLimits limits_;
  Result<std::string> (*newKey_)();
  Result<std::string> (*newPass_)();

  // Checking a request uses up its nonce and may learn a phone's sigs, so the const
  // reads of the seams change state too.
  mutable Mutex mu_;
  mutable bool loaded_ GUARDED_BY(mu_) = false;
  mutable PrivateFile data_ GUARDED_BY(mu_);
  // private.json could not be read and could not be kept aside either: never written over.
  mutable bool keepFile_ GUARDED_BY(mu_) = false;
  std::string code_ GUARDED_BY(mu_);
  std::int64_t codeUntil_ GUARDED_BY(mu_) = 0;
  LinkTries tries_ GUARDED_BY(mu_);
  devices::GroupTries everybody_ GUARDED_BY(mu_);
  std::optional<std::int64_t> scanned_ GUARDED_BY(mu_);
  // "pid|nonce" -> the Unix second until which it counts as used.
  mutable std::map<std::string, std::int64_t> nonces_ GUARDED_BY(mu_);
  // By the hash of the pass, so that finding one tells nothing of the pass by its timing.
  mutable std::map<std::string, Pass> passes_ GUARDED_BY(mu_);
};

}  // namespace vimbrel::server
