/*
 * Turns the text of a request into checked raw bytes in two steps. The read functions parse the
 * JSON and settle the kinds of its members; the check functions then decode the Base64 members and
 * hold them to their lengths. No signature is verified here: it is handed on beside the bytes it
 * came with.
 */
#include "connect_service/bodies.h"

#include <optional>

#include <boost/json.hpp>

#include "crypto/crypto.h"
#include "json/json.h"

namespace vimbrel::connect_service {

namespace {

// One JSON object read into `out`; `ts`, when asked for, must be an integer member.
template <class T>
Result<T> readObject(std::string_view text, bool withTimeStamp) {
  Result<boost::json::value> v = json::parse(text);
  if (!v || !v->is_object()) return fail("bad request");
  json::Reader r(*v);
  // Looked at before the whole object is read, so that a missing or non-integer time stamp gets
  // its own sentence instead of "bad request".
  if (withTimeStamp) {
    std::optional<json::Reader> ts = r.member("ts");
    if (!ts || !ts->isInteger()) return fail("bad time stamp");
  }
  T out;
  r.read(out);
  if (!r.ok()) return fail("bad request");
  return out;
}

// Strict standard Base64 of `size` bytes exactly (or from `size` to `max`).
std::optional<std::string> bytesOf(std::string_view text, std::size_t size, std::size_t max = 0) {
  std::optional<std::string> bytes = crypto::fromBase64(text);
  if (!bytes) return std::nullopt;
  // Without a `max` the size must match exactly; with one, both bounds are allowed. A box of 16 or
  // 2048 bytes passes, one of 15 or 2049 does not.
  if (max == 0 ? bytes->size() != size : bytes->size() < size || bytes->size() > max) return std::nullopt;
  return bytes;
}

}  // namespace

Result<connect::RegisterBody> readRegister(std::string_view text) {
  return readObject<connect::RegisterBody>(text, true);
}
Result<connect::ForgetBody> readForget(std::string_view text) { return readObject<connect::ForgetBody>(text, true); }
Result<connect::FindBody> readFind(std::string_view text) { return readObject<connect::FindBody>(text, false); }

bool isObject(std::string_view text) {
  Result<boost::json::value> v = json::parse(text);
  return v && v->is_object();
}

// The first member that fails decides the answer, so a body with a bad id and a bad box is told
// only "bad id". The time stamp is copied as it came; how far it lies from the clock is not judged
// here.
Result<CheckedRegister> checkRegister(const connect::RegisterBody& body) {
  if (!connect::validId(body.id)) return fail("bad id");
  std::optional<std::string> box = bytesOf(body.box, kMinBox, kMaxBox);
  if (!box) return fail("bad box");
  std::optional<std::string> iv = bytesOf(body.iv, crypto::kNonceSize);
  if (!iv) return fail("bad iv");
  std::optional<std::string> pub = bytesOf(body.pub, crypto::kPublicSize);
  if (!pub) return fail("bad pub");
  std::optional<std::string> sig = bytesOf(body.sig, crypto::kSignatureSize);
  if (!sig) return fail("bad sig");
  return CheckedRegister{
      .record =
          Record{.id = body.id, .pub = std::move(*pub), .box = std::move(*box), .iv = std::move(*iv), .ts = body.ts},
      .sig = std::move(*sig)};
}

Result<CheckedForget> checkForget(const connect::ForgetBody& body) {
  if (!connect::validId(body.id)) return fail("bad id");
  std::optional<std::string> sig = bytesOf(body.sig, crypto::kSignatureSize);
  if (!sig) return fail("bad sig");
  return CheckedForget{.id = body.id, .ts = body.ts, .sig = std::move(*sig)};
}

}  // namespace vimbrel::connect_service
