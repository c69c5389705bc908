// POST /api/private/link and POST /api/private/pass: for paired callers (the guard's
// normal check); a guest device gets neither.
#include "base/text.h"
#include "devices/device.h"
#include "server/answers.h"
#include "server/front/marks.h"
#include "server/private/private_store.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kBodyCap = 1024;

constexpr std::string_view kBadRequest = "bad request";
constexpr std::string_view kTooManyWrong = "too many wrong codes: wait a few minutes";
constexpr std::string_view kWrongCode = "wrong code";
constexpr std::string_view kLinkFirst = "link this phone first";
constexpr std::string_view kTooManyPasses = "too many passes";
constexpr std::string_view kDefaultName = "Phone";

struct LinkBody {
  std::string code;
  std::string name;
};
template <class F>
void fields(F& f, LinkBody& x) {
  f("code", x.code);
  f("name", x.name);
}

struct PassBody {
  std::string id;
};
template <class F>
void fields(F& f, PassBody& x) {
  f("id", x.id);
}

struct LinkAnswer {
  std::string key;
};
template <class F>
void fields(F& f, LinkAnswer& x) {
  f("key", x.key);
}

struct PassAnswer {
  std::string pass;
  std::int64_t until = 0;
};
template <class F>
void fields(F& f, PassAnswer& x) {
  f("pass", x.pass);
  f("until", x.until);
}

std::string phoneName(std::string_view sent, std::size_t maxBytes) {
  std::string_view name = text::trim(sent, text::kWhiteSpace);
  name = text::cutUtf8(name, maxBytes);
  return name.empty() ? std::string(kDefaultName) : std::string(name);
}

}  // namespace

PrivateStore::Answer PrivateStore::linkLocked(const std::string& address, std::string_view code,
                                              std::string_view name) {
  loadLocked();
  const std::int64_t now = clock_.unixSeconds();
  if (everybody_.locked(now) || tries_.locked(address, now))
    return Answer{.status = 429, .text = std::string(kTooManyWrong)};
  const std::string_view sent = text::trim(code, text::kWhiteSpace);
  // Compared in constant time, as the pairing code is.
  const bool right = !code_.empty() && now <= codeUntil_ && devices::sameSecret(sent, code_);
  if (!right) {
    tries_.wrong(address, now);
    // Many addresses guessing side by side: nobody links for a while, and the code that
    // may have been half walked through is dropped (the settings page shows a new one).
    if (everybody_.wrong(now)) code_.clear();
    return Answer{.status = 403, .text = std::string(kWrongCode)};
  }
  tries_.forget(address);
  Result<std::string> key = newKey_();
  if (!key) return Answer{.status = 500, .text = key.error().message()};
  const std::string keyHash = hashKey(*key);
  data_.phones[keyHash] = PrivatePhone{
      .name = phoneName(name, limits_.maxName), .added = now, .sigs = deriveSigs(*key), .signedOnce = false};
  // A phone whose link is not kept would lose it at the next start: it is not linked,
  // and the code stays for another try.
  if (Result<void> kept = saveLocked(); !kept) {
    data_.phones.erase(keyHash);
    return Answer{.status = 500, .text = kept.error().message()};
  }
  code_.clear();  // one use
  return Answer{.status = 200, .text = std::move(*key)};
}

void PrivateStore::handlePrivateLink(http::Request& r, http::ResponseWriter& w) {
  LinkBody body;
  if (!readJSON(r, kBodyCap, body) || guestOf(r) != nullptr) return http::writeError(w, 400, kBadRequest);
  Answer answer;
  {
    MutexLock lock(mu_);
    answer = linkLocked(r.remoteHost(), body.code, body.name);
  }
  if (answer.status != 200) return http::writeError(w, answer.status, answer.text);
  // The key is the phone's lasting credential: no cache keeps the answer.
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, LinkAnswer{.key = std::move(answer.text)});
}

PrivateStore::Answer PrivateStore::passLocked(const std::string& pass, Pass given) {
  loadLocked();
  const std::int64_t now = clock_.unixSeconds();
  if (passes_.size() >= limits_.passes) std::erase_if(passes_, [now](const auto& e) { return now > e.second.until; });
  if (passes_.size() >= limits_.passes) return Answer{.status = 429, .text = std::string(kTooManyPasses)};
  given.until = now + limits_.passLife;
  passes_[sumHex(pass)] = std::move(given);
  return Answer{.status = 200, .text = pass, .until = now + limits_.passLife};
}

void PrivateStore::handlePrivatePass(http::Request& r, http::ResponseWriter& w) {
  PassBody body;
  if (!readJSON(r, kBodyCap, body)) return http::writeError(w, 400, kBadRequest);
  const std::optional<Who> who = privateWho(r, true);
  if (!who) return http::writeError(w, 403, kLinkFirst);
  if (body.id.empty() || !library_.Get(body.id)) return http::writeNotFound(w);
  Result<std::string> pass = newPass_();
  if (!pass) return http::writeError(w, 500, pass.error().message());
  Answer answer;
  {
    MutexLock lock(mu_);
    answer = passLocked(*pass, Pass{.phone = who->keyHash,
                                    .device = deviceBinding(r),
                                    .address = r.remoteHost(),
                                    .media = body.id,
                                    .until = 0});
  }
  if (answer.status != 200) return http::writeError(w, answer.status, answer.text);
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, PassAnswer{.pass = std::move(answer.text), .until = answer.until});
}

}  // namespace vimbrel::server
