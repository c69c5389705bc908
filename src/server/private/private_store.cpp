/*
 * Decides which requests may open private items, and keeps the linked phones and the positions.
 * privateOK sends a request either to passOK, which finds a pass by its hash, or to privateWho,
 * which checks a signature or a bare key. Methods that touch the state take `mu_` once, and the
 * Locked helpers expect it held; loadLocked must run before `data_` is used, and a change to
 * `data_` is followed by saveLocked. A failed save is logged and the change stays in memory.
 * Nonces, passes and the link code are not part of the file, so a restart drops them.
 */
#include "server/private/private_store.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "devices/device.h"
#include "log/log.h"
#include "safefile/safefile.h"
#include "server/front/marks.h"
#include "statefile/statefile.h"

namespace vimbrel::server {

PrivateStore::PrivateStore(Needs needs)
    : path_(needs.dataDir.empty() ? "" : (std::filesystem::path(needs.dataDir) / "private.json").string()),
      clock_(needs.clock),
      library_(needs.library),
      limits_(needs.limits),
      newKey_(needs.newKey),
      newPass_(needs.newPass),
      tries_(needs.limits.addresses),
      everybody_(needs.limits.everybody) {}

void PrivateStore::loadLocked() const {
  if (loaded_) return;
  // Set before the read, so a load that fails is not tried again by later calls.
  loaded_ = true;
  if (path_.empty()) return;
  keepFile_ = !statefile::loadKept(path_, data_);
}

Result<void> PrivateStore::saveLocked() const {
  if (path_.empty()) return {};
  Result<void> saved = writeLocked();
  if (!saved) log::logf("save private: %v", saved.error());
  return saved;
}

Result<void> PrivateStore::writeLocked() const {
  if (keepFile_) {
    return fail(errorf("%s could not be read or kept aside, so it is not written over",
                       std::filesystem::path(path_).filename().string()));
  }
  auto text = json::encode(data_);
  if (!text) return fail(text.error());
  std::string bytes = json::indent(*text, "", "  ");
  bytes.push_back('\n');
  return safefile::WriteFile(path_, bytes, 0600);
}

void PrivateStore::learnKeyLocked(const std::string& keyHash, std::string_view key) const {
  auto it = data_.phones.find(keyHash);
  if (it == data_.phones.end() || !it->second.sigs.empty()) return;
  it->second.sigs = deriveSigs(key);
  (void)saveLocked();
}

bool PrivateStore::useNonceLocked(const std::string& key, std::int64_t now) const {
  if (nonces_.size() >= limits_.nonces) std::erase_if(nonces_, [now](const auto& e) { return e.second <= now; });
  // When the sweep frees nothing, the request is refused rather than a live nonce dropped, since a
  // dropped nonce could be used again.
  if (nonces_.size() >= limits_.nonces) return false;
  auto [it, fresh] = nonces_.try_emplace(key, 0);
  if (!fresh && it->second > now) return false;  // a replay
  it->second = now + limits_.nonceLife;
  return true;
}

std::optional<std::string> PrivateStore::signedLocked(const http::Request& r, std::string_view header) const {
  const std::optional<SignatureHeader> sig = parseSignatureHeader(header);
  if (!sig) return std::nullopt;
  const std::int64_t now = clock_.unixSeconds();
  // Both ends count: with a skew of 300 and now at 10000, stamps from 9700 to 10300 pass.
  if (sig->seconds > now + limits_.skew || sig->seconds < now - limits_.skew) return std::nullopt;
  // The method and address come from the request itself, so a signature made for another method or
  // address does not match.
  const std::string text = requestText(r.method(), requestURI(r), sig->stamp, sig->nonce);
  auto match = data_.phones.end();
  for (auto it = data_.phones.begin(); it != data_.phones.end() && match == data_.phones.end(); ++it) {
    for (const PhoneSig& s : it->second.sigs) {
      if (s.pid != sig->pid) continue;
      const std::optional<std::string> expected = requestSignature(s.sign, text);
      if (expected && devices::sameSecret(*expected, sig->signature)) {
        match = it;
        break;
      }
    }
  }
  if (match == data_.phones.end()) return std::nullopt;
  // The nonce is spent only after the signature has matched, so requests with a wrong signature
  // cannot fill the table or use up a phone's nonces.
  if (!useNonceLocked(sig->pid + "|" + sig->nonce, now)) return std::nullopt;
  if (!match->second.signedOnce) {
    match->second.signedOnce = true;
    (void)saveLocked();
  }
  return match->first;
}

std::optional<PrivateStore::Who> PrivateStore::privateWho(const http::Request& r, bool signatureRequired) const {
  if (guestOf(r) != nullptr) return std::nullopt;
  const std::string_view header = r.header(kSignatureHeader);
  const std::string key = rawKey(r);
  if (header.empty() && (signatureRequired || key.empty())) return std::nullopt;
  const std::string keyHash = key.empty() ? std::string() : hashKey(key);
  MutexLock lock(mu_);
  loadLocked();
  // Runs before the signature check, so a phone stored without sigs that sends its key along with
  // a signature can be matched in the same request.
  if (!key.empty()) learnKeyLocked(keyHash, key);
  // A signature that fails ends the check here; a bare key sent with it is not tried.
  if (!header.empty()) {
    std::optional<std::string> phone = signedLocked(r, header);
    if (!phone) return std::nullopt;
    return Who{.keyHash = std::move(*phone), .signedRequest = true};
  }
  // A bare key opens only for a phone that has never signed: once it has, a key that
  // leaked (a cookie on a plain-HTTP listener) is not enough.
  auto it = data_.phones.find(keyHash);
  if (it == data_.phones.end() || it->second.signedOnce) return std::nullopt;
  return Who{.keyHash = keyHash, .signedRequest = false};
}

bool PrivateStore::passOK(const http::Request& r, std::string_view pass, std::string_view id) const {
  if (guestOf(r) != nullptr || pass.empty() || id.empty()) return false;
  if (r.method() != "GET" && r.method() != "HEAD") return false;
  // The closing slash keeps apart an item whose ID begins another's: the ID "12" does not match
  // "/api/media/123/".
  const std::string prefix = "/api/media/" + std::string(id) + "/";
  if (!r.path().starts_with(prefix)) return false;
  const std::string binding = deviceBinding(r);
  const std::string address = r.remoteHost();
  const std::string passHash = sumHex(pass);
  MutexLock lock(mu_);
  loadLocked();
  auto it = passes_.find(passHash);
  if (it == passes_.end()) return false;
  const Pass& p = it->second;
  if (clock_.unixSeconds() > p.until || p.media != id || !data_.phones.contains(p.phone)) return false;
  if (!devices::sameSecret(p.device, binding)) return false;
  // A pass asked for without a device token is bound to the caller's address too: two
  // callers without a token would otherwise share every pass.
  return !p.device.empty() || p.address == address;
}

bool PrivateStore::privateOK(const http::Request& r, std::string_view id) const {
  // With `pp` in the query and no signature, the pass alone decides: when it fails, the bare key
  // is not tried.
  if (!r.hasQuery("pp") || !r.header(kSignatureHeader).empty()) return privateWho(r, false).has_value();
  return passOK(r, r.query("pp"), id);
}

bool PrivateStore::linkedPhone(const http::Request& r) { return privateWho(r, false).has_value(); }

bool PrivateStore::rescanDue() {
  MutexLock lock(mu_);
  const std::int64_t now = clock_.unixSeconds();
  // The first call is due at once. With a pause of 20 and a scan at 100, a call at 120 is refused,
  // and one at 121 passes and starts the next pause; refused calls do not extend it.
  if (scanned_ && now - *scanned_ <= limits_.rescanPause) return false;
  scanned_ = now;
  return true;
}

void PrivateStore::writeStatus(json::Writer& w) {
  MutexLock lock(mu_);
  loadLocked();
  const std::int64_t now = clock_.unixSeconds();
  // The code is made when the status is read, and later reads show the same one until its time has
  // passed.
  if (code_.empty() || now > codeUntil_) {
    code_ = devices::randomDigits(6);
    codeUntil_ = now + limits_.codeLife;
  }
  std::vector<const PrivatePhone*> phones;
  for (const auto& [hash, phone] : data_.phones) phones.push_back(&phone);
  // The map runs in key hash order; the stable sort keeps that order for phones added in the same
  // second.
  std::stable_sort(phones.begin(), phones.end(),
                   [](const PrivatePhone* a, const PrivatePhone* b) { return a->added < b->added; });
  w.beginObject();
  w.field("code", code_);
  w.key("phones");
  w.beginArray();
  for (const PrivatePhone* p : phones) {
    w.beginObject();
    w.field("name", p->name);
    w.field("added", p->added);
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

void PrivateStore::forgetPhones() {
  MutexLock lock(mu_);
  loadLocked();
  // Positions and the current link code stay; what the phones were given or had used goes with
  // them.
  data_.phones.clear();
  nonces_.clear();
  passes_.clear();
  (void)saveLocked();
}

double PrivateStore::position(std::string_view id) const {
  MutexLock lock(mu_);
  loadLocked();
  auto it = data_.pos.find(std::string(id));
  return it == data_.pos.end() ? 0 : it->second;
}

void PrivateStore::store(std::string_view id, double pos) {
  MutexLock lock(mu_);
  loadLocked();
  data_.pos[std::string(id)] = pos;
  (void)saveLocked();
}

void PrivateStore::carry(const media::Moves& moved) {
  MutexLock lock(mu_);
  loadLocked();
  // Taken out first, then put back under the new IDs: a file moved onto the ID another
  // moved file left keeps its own position.
  std::map<std::string, double> carried;
  // With moves a to b and b to c, a at 10 and b at 20, `carried` ends with b at 10 and c at 20,
  // whichever move comes first.
  for (const auto& [from, to] : moved) {
    if (auto it = data_.pos.find(from); it != data_.pos.end()) {
      carried[to] = it->second;
      data_.pos.erase(it);
    }
  }
  if (carried.empty()) return;
  for (auto& [to, seconds] : carried) data_.pos[to] = seconds;
  (void)saveLocked();
}

PrivateFile PrivateStore::snapshot() const {
  MutexLock lock(mu_);
  loadLocked();
  return data_;
}

std::size_t PrivateStore::nonceCount() const {
  MutexLock lock(mu_);
  return nonces_.size();
}

std::size_t PrivateStore::passCount() const {
  MutexLock lock(mu_);
  return passes_.size();
}

}  // namespace vimbrel::server
