/*
 * Derives the ids and keys of records from codes, and builds, signs and opens the bodies that
 * carry them. One code is hashed under different labels, once to a hex id that names a record and
 * once to a raw key that seals it. Registering seals the plain bytes first and then signs a text
 * holding the hash of the sealed box, so the signature can be checked without the sealing key.
 * Opening undoes only the Base64 and the sealing.
 */
#include "connect/wire.h"

#include <string>

#include "base/text.h"
#include "crypto/crypto.h"

namespace vimbrel::connect {
namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string labelled(std::string_view label, std::string_view code) {
  std::string text(label);
  text += code;
  return text;
}

}  // namespace

std::string codeOf(std::string_view bytes) {
  std::string code;
  code.reserve(bytes.size());
  // The 32 letters divide 256 evenly, so uniform bytes give uniform letters. The byte 0x2A, for
  // example, leaves 10, which is "C".
  for (const char b : bytes) code += kCodeLetters[static_cast<unsigned char>(b) & 0x1F];
  return code;
}

Result<std::string> newCode() {
  Result<std::string> bytes = crypto::randomBytes(kCodeLength);
  if (!bytes) return fail(bytes.error());
  return codeOf(*bytes);
}

bool validCode(std::string_view text) {
  if (text.size() != kCodeLength) return false;
  for (const char c : text) {
    if (kCodeLetters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::string> plainCode(std::string_view typed) {
  std::string code;
  for (const char c : text::trim(typed, text::kWhiteSpace)) {
    // Separators may stand anywhere, so " abc-def ghj\n" becomes ABCDEFGHJ. A line end is dropped
    // only at the ends, by trim; inside the code it stays and validCode refuses it.
    if (c == '-' || c == ' ' || c == '\t') continue;
    code += c;
  }
  // This must come before validCode, whose alphabet has upper-case letters only.
  code = text::asciiUpper(code);
  if (!validCode(code)) return std::nullopt;
  return code;
}

std::string shownCode(std::string_view code) {
  std::string shown;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // With 9 letters the dashes go in before indexes 3 and 6: ABCDEFGHJ is shown as ABC-DEF-GHJ.
    if (i > 0 && i % 3 == 0) shown += '-';
    shown += code[i];
  }
  return shown;
}

// These four hash the code exactly as given, so it must be in the form plainCode returns: a dash
// or a lower-case letter would lead to another id and key.
std::string recordId(std::string_view code) { return crypto::sha256Hex(labelled(kConnectIdLabel, code)); }
std::string recordKey(std::string_view code) { return crypto::sha256(labelled(kConnectKeyLabel, code)); }
std::string ticketId(std::string_view code) { return crypto::sha256Hex(labelled(kShareIdLabel, code)); }
std::string ticketKey(std::string_view code) { return crypto::sha256(labelled(kShareKeyLabel, code)); }

// Upper-case digits are refused, which leaves each id a single spelling, the one sha256Hex writes.
bool validId(std::string_view id) {
  if (id.size() != 64) return false;
  for (const char c : id) {
    if (!isLowerHex(c)) return false;
  }
  return true;
}

std::string registerText(std::string_view id, std::int64_t ts, std::string_view box) {
  std::string text(kRegisterLabel);
  text += id;
  text += '|';
  text += std::to_string(ts);
  text += '|';
  // The hash is of the raw sealed bytes, not of their Base64 form, so a checker has to decode the
  // box first.
  text += crypto::sha256Hex(box);
  return text;
}

std::string forgetText(std::string_view id, std::int64_t ts) {
  std::string text(kForgetLabel);
  text += id;
  text += '|';
  text += std::to_string(ts);
  return text;
}

Result<RegisterBody> signedRegister(std::string_view seed, std::string_view id, std::int64_t ts,
                                    std::string_view plain, std::string_view key, std::string_view nonce) {
  // Sealing comes before signing because the signed text needs the finished box.
  Result<std::string> box = crypto::sealWith(plain, nonce, key);
  if (!box) return fail(box.error());
  Result<std::string> pub = crypto::ed25519PublicOf(seed);
  if (!pub) return fail(pub.error());
  Result<std::string> sig = crypto::ed25519Sign(seed, registerText(id, ts, *box));
  if (!sig) return fail(sig.error());
  return RegisterBody{.box = crypto::toBase64(*box),
                      .id = std::string(id),
                      .iv = crypto::toBase64(nonce),
                      .pub = crypto::toBase64(*pub),
                      .sig = crypto::toBase64(*sig),
                      .ts = ts};
}

Result<RegisterBody> signedRegister(std::string_view seed, std::string_view id, std::int64_t ts,
                                    std::string_view plain, std::string_view key) {
  // The key derived from a code is the same at every registration, so each seal needs a new nonce;
  // one used twice under the same key would weaken the sealing.
  Result<std::string> nonce = crypto::randomBytes(crypto::kNonceSize);
  if (!nonce) return fail(nonce.error());
  return signedRegister(seed, id, ts, plain, key, *nonce);
}

Result<ForgetBody> signedForget(std::string_view seed, std::string_view id, std::int64_t ts) {
  Result<std::string> sig = crypto::ed25519Sign(seed, forgetText(id, ts));
  if (!sig) return fail(sig.error());
  return ForgetBody{.id = std::string(id), .sig = crypto::toBase64(*sig), .ts = ts};
}

Result<std::string> openRecord(const RecordAnswer& record, std::string_view key) {
  const std::optional<std::string> box = crypto::fromBase64(record.box);
  const std::optional<std::string> iv = crypto::fromBase64(record.iv);
  if (!box || !iv) return fail("not Base64");
  return crypto::openWith(*box, *iv, key);
}

}  // namespace vimbrel::connect
