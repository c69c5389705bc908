/*
 * Carries out the five API requests, each in the same order: rate limit, then body or query, then
 * the checks that need no store, then the store, then one answer. admit and bodyOf have already
 * answered when they fail, so a handler just returns; writing again would answer twice. Failures
 * of the store go through unavailable. Forget and report retry a few times, because the store can
 * turn a call down for a reason that a fresh look or a fresh code may remove.
 */
#include <string>

#include "connect/wire.h"
#include "connect_service/bodies.h"
#include "connect_service/replies.h"
#include "connect_service/service.h"
#include "crypto/crypto.h"
#include "json/json.h"

namespace vimbrel::connect_service {

namespace {

// The body within its cap; answers 413 (or 400 for one that did not arrive) when not.
std::optional<std::string> bodyOf(http::Request& r, http::ResponseWriter& w, std::size_t cap) {
  Result<std::string> body = r.readBody(cap);
  if (body) return std::move(*body);
  writeRefusal(w, body.error().is(http::ErrBodyTooLarge) ? 413 : 400,
               body.error().is(http::ErrBodyTooLarge) ? kTooLarge : kBadRequest);
  return std::nullopt;
}

template <class T>
void answer(http::ResponseWriter& w, const T& value) {
  // Encoding comes before any header is written, so a failure can still become a 500.
  Result<std::string> text = json::encode(value);
  if (!text) {
    writeRefusal(w, 500, "internal error");
    return;
  }
  writeJson(w, 200, *text);
}

// 8 characters of A-Z and 0-9 from the secure random source, each drawn without bias.
Result<std::string> newReportCode() {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string code;
  while (code.size() < 8) {
    Result<std::string> bytes = crypto::randomBytes(16);
    if (!bytes) return fail(bytes.error());
    // The bytes must be read as unsigned: a negative value would pass the test against 252 and
    // spoil the index.
    for (const unsigned char b : *bytes) {
      // Each of the 36 characters is reached by exactly 7 byte values: 251 gives index 35, the
      // digit 9, while 252 to 255 are dropped.
      if (b >= 252) continue;  // 252 = 7 * 36: the bytes above would favour the first letters
      if (code.size() < 8) code += kLetters[b % kLetters.size()];
    }
  }
  return code;
}

}  // namespace

void Service::handleRegister(http::Request& r, http::ResponseWriter& w) {
  if (!admit(r, w, RequestKind::change)) return;
  std::optional<std::string> text = bodyOf(r, w, kBodyLimit);
  if (!text) return;
  Result<connect::RegisterBody> body = readRegister(*text);
  if (!body) return refuse(r, w, 400, body.error().message());
  Result<CheckedRegister> checked = checkRegister(*body);
  if (!checked) return refuse(r, w, 400, checked.error().message());
  Record& record = checked->record;
  if (!inWindow(record.ts)) return refuse(r, w, 400, kClock);
  // The key comes with the request, so a match proves only that the sender holds it; whether the
  // id is bound to that key is settled by put.
  if (!crypto::ed25519Verify(record.pub, connect::registerText(record.id, record.ts, record.box), checked->sig)) {
    return refuse(r, w, 403, kBadSignature);
  }
  // A record's life runs from the service's clock, not from the sender's time stamp, which may be
  // off by a whole window.
  record.registered = clock_.unixSeconds();
  Result<PutOutcome> put = store_.put(record, liveSince());
  if (!put) return unavailable(w, put.error());
  switch (*put) {
    case PutOutcome::stored:
      return writeJson(w, 200, "{}");
    case PutOutcome::anotherKey:
      return refuse(r, w, 403, kAnotherServer);
    case PutOutcome::older:
      return refuse(r, w, 400, kOlder);
  }
}

void Service::handleForget(http::Request& r, http::ResponseWriter& w) {
  if (!admit(r, w, RequestKind::change)) return;
  std::optional<std::string> text = bodyOf(r, w, kBodyLimit);
  if (!text) return;
  Result<connect::ForgetBody> body = readForget(*text);
  if (!body) return refuse(r, w, 400, body.error().message());
  Result<CheckedForget> checked = checkForget(*body);
  if (!checked) return refuse(r, w, 400, checked.error().message());
  if (!inWindow(checked->ts)) return refuse(r, w, 400, kClock);
  const std::string signedText = connect::forgetText(checked->id, checked->ts);
  // The record may change between the look and the removal (a register of its key, or
  // another key's after it expired); the store then changes nothing and we look again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Result<std::optional<Record>> stored = store_.get(checked->id, liveSince());
    if (!stored) return unavailable(w, stored.error());
    // Having nothing live to forget counts as done, so a client that repeats a forget gets the
    // same answer.
    if (!*stored) return writeJson(w, 200, "{}");
    // The key is the stored record's, not one from the request, so only a holder of the key that
    // registered the id can remove it.
    if (!crypto::ed25519Verify((*stored)->pub, signedText, checked->sig)) return refuse(r, w, 403, kBadSignature);
    // Against a record stamped 1000, a forget stamped 1000 is refused and one stamped 1001 goes
    // on.
    if (checked->ts <= (*stored)->ts) return refuse(r, w, 400, kOlder);
    // Passing the key just verified ties the removal to it: if another key has taken the id since,
    // the store answers `changed` and the next round verifies against the new record.
    Result<RemoveOutcome> gone =
        store_.remove(checked->id, (*stored)->pub, checked->ts, liveSince(), clock_.unixSeconds());
    if (!gone) return unavailable(w, gone.error());
    if (*gone == RemoveOutcome::removed) return writeJson(w, 200, "{}");
    if (*gone == RemoveOutcome::older) return refuse(r, w, 400, kOlder);
  }
  refuse(r, w, 409, "the record changed meanwhile; try again");
}

void Service::handleRecord(http::Request& r, http::ResponseWriter& w) {
  if (!admit(r, w, RequestKind::lookup)) return;
  const std::string id = r.query("id");
  if (!connect::validId(id)) return refuse(r, w, 400, "bad id");
  Result<std::optional<Record>> stored = store_.get(id, liveSince());
  if (!stored) return unavailable(w, stored.error());
  if (!*stored) return writeRefusal(w, 404, kUnknown);
  // The store keeps raw bytes, which a JSON string cannot carry as they are, hence the Base64. The
  // box leaves still sealed.
  answer(w, connect::RecordAnswer{.box = crypto::toBase64((*stored)->box),
                                  .iv = crypto::toBase64((*stored)->iv),
                                  .pub = crypto::toBase64((*stored)->pub)});
}

void Service::handleFind(http::Request& r, http::ResponseWriter& w) {
  if (!admit(r, w, RequestKind::lookup)) return;
  std::optional<std::string> text = bodyOf(r, w, kBodyLimit);
  if (!text) return;
  Result<connect::FindBody> body = readFind(*text);
  if (!body) return refuse(r, w, 400, body.error().message());
  const std::optional<std::string> code = connect::plainCode(body->code);
  if (!code) return refuse(r, w, 400, "bad code");
  // The id and the opening key are both derived from the code, so the code alone is enough to find
  // the record and open it.
  Result<std::optional<Record>> stored = store_.get(connect::recordId(*code), liveSince());
  if (!stored) return unavailable(w, stored.error());
  if (!*stored) return writeRefusal(w, 404, kUnknown);
  Result<std::string> address = crypto::openWith((*stored)->box, (*stored)->iv, connect::recordKey(*code));
  // A record under the code's id that its key does not open was not sealed for it.
  if (!address) return refuse(r, w, 404, kUnknown);
  Result<std::string> found =
      json::encode(connect::FindAnswer{.address = std::move(*address), .pub = crypto::toBase64((*stored)->pub)});
  if (!found) return writeRefusal(w, 500, "internal error");
  // Clients read at most kAnswerLimit bytes: an address that does not fit (one sealed
  // with many characters JSON must escape) is no address they could use.
  if (found->size() > kAnswerLimit) return refuse(r, w, 404, "the record of this code holds no usable address");
  writeJson(w, 200, *found);
}

void Service::handleReport(http::Request& r, http::ResponseWriter& w) {
  if (!admit(r, w, RequestKind::report)) return;
  std::optional<std::string> text = bodyOf(r, w, kReportLimit);
  if (!text) return;
  if (!isObject(*text)) return refuse(r, w, 400, "a report is one JSON object");
  // A taken code costs one attempt and a new draw. There are 36^8, about 2.8 trillion, codes, so
  // running out of attempts this way is very unlikely.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Result<std::string> code = newReportCode();
    if (!code) return unavailable(w, code.error());
    Result<RecordStore::ReportOutcome> kept = store_.addReport(*code, *text, clock_.unixSeconds(), options_.maxReports);
    if (!kept) return unavailable(w, kept.error());
    if (*kept == RecordStore::ReportOutcome::full) {
      return refuse(r, w, 503, "the service cannot take more reports now; try again later");
    }
    // The code holds only A-Z and 0-9, so it can stand between the quotes without escaping.
    if (*kept == RecordStore::ReportOutcome::kept) return writeJson(w, 200, R"({"code":")" + *code + R"("})");
  }
  unavailable(w, Error("no free report code"));
}

}  // namespace vimbrel::connect_service
