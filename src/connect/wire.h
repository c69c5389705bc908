// The connect service's wire: the codes people type, the ids and keys derived from them,
// the texts that are signed, and the bodies of the requests and answers. The service,
// this server's connect client, its share tickets and every app that opens a record
// compute these alike, so the labels and formats below never change.
//
// A record is filed under an id derived from a code and holds an address (or a ticket)
// sealed with a key derived from the same code: whoever knows the code can find and open
// it, the service only keeps bytes, and only the holder of the record's Ed25519 key can
// change or forget it.
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vimbrel::connect {

// One label per purpose, written before the code or the text it prefixes. Each ends in
// ":", which none of them holds elsewhere, and none is the start of another, so no text
// signed or hashed for one purpose reads as another's.
inline constexpr std::string_view kConnectIdLabel = "vimbrel-connect-id:";            // 19: a record's id
inline constexpr std::string_view kConnectKeyLabel = "vimbrel-connect-key:";          // 20: its sealing key
inline constexpr std::string_view kRegisterLabel = "vimbrel-connect-register-v1:";    // 28: a register text
inline constexpr std::string_view kForgetLabel = "vimbrel-connect-forget-v1:";        // 26: a forget text
inline constexpr std::string_view kShareIdLabel = "vimbrel-share-id:";                // 17: a ticket's id
inline constexpr std::string_view kShareKeyLabel = "vimbrel-share-key:";              // 18: a ticket's key
static_assert(kConnectIdLabel.size() == 19 && kConnectKeyLabel.size() == 20 && kRegisterLabel.size() == 28 &&
              kForgetLabel.size() == 26 && kShareIdLabel.size() == 17 && kShareKeyLabel.size() == 18);

// ---- codes ----

// The letters of a connect code or share code: no 0, 1, I or O, which people misread.
inline constexpr std::string_view kCodeLetters = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t kCodeLength = 9;

// The code the bytes pick: each byte's low 5 bits index kCodeLetters.
std::string codeOf(std::string_view bytes);
// A new code from 9 bytes of the secure random source.
Result<std::string> newCode();
// Exactly 9 characters, all of kCodeLetters.
bool validCode(std::string_view text);
// A code as typed: white space trimmed, every "-", blank and tab dropped, upper-cased;
// the plain 9 letters when that is a valid code.
std::optional<std::string> plainCode(std::string_view typed);
// The 9 letters shown as three groups of three joined by "-".
std::string shownCode(std::string_view code);

// ---- what the codes derive ----

// A server's record: its id (64 lower-case hex digits) and the AES-256 key its address
// is sealed with (32 raw bytes).
std::string recordId(std::string_view code);
std::string recordKey(std::string_view code);
// A share ticket's id and key, from its share code.
std::string ticketId(std::string_view code);
std::string ticketKey(std::string_view code);
// 64 lower-case hex digits, the form of every id.
bool validId(std::string_view id);

// ---- signed texts ----

// The register label, the id, "|", the time stamp in decimal, "|", the hex SHA-256 of the box.
std::string registerText(std::string_view id, std::int64_t ts, std::string_view box);
// The forget label, the id, "|", the time stamp in decimal.
std::string forgetText(std::string_view id, std::int64_t ts);

// ---- bodies (object keys in ascending order, as every request sends them) ----

// POST /v1/register: the sealed bytes, their nonce, the key and its signature over the
// register text, all standard Base64; the time stamp as a number.
struct RegisterBody {
  std::string box;
  std::string id;
  std::string iv;
  std::string pub;
  std::string sig;
  std::int64_t ts = 0;
};
template <class F>
void fields(F& f, RegisterBody& x) {
  f("box", x.box);
  f("id", x.id);
  f("iv", x.iv);
  f("pub", x.pub);
  f("sig", x.sig);
  f("ts", x.ts);
}

// POST /v1/forget: the signature over the forget text.
struct ForgetBody {
  std::string id;
  std::string sig;
  std::int64_t ts = 0;
};
template <class F>
void fields(F& f, ForgetBody& x) {
  f("id", x.id);
  f("sig", x.sig);
  f("ts", x.ts);
}

// GET /v1/record?id=: the record as stored.
struct RecordAnswer {
  std::string box;
  std::string iv;
  std::string pub;
};
template <class F>
void fields(F& f, RecordAnswer& x) {
  f("box", x.box);
  f("iv", x.iv);
  f("pub", x.pub);
}

// POST /v1/find: a connect code; the answer is the address sealed in its record.
struct FindBody {
  std::string code;
};
template <class F>
void fields(F& f, FindBody& x) {
  f("code", x.code);
}
struct FindAnswer {
  std::string address;
  std::string pub;
};
template <class F>
void fields(F& f, FindAnswer& x) {
  f("address", x.address);
  f("pub", x.pub);
}

// Any refusal: {"error": a sentence}.
struct ErrorAnswer {
  std::string error;
};
template <class F>
void fields(F& f, ErrorAnswer& x) {
  f("error", x.error);
}

// The register body for `plain` sealed under `key` with this nonce (12 bytes), signed
// with the seed's key at time stamp `ts`.
Result<RegisterBody> signedRegister(std::string_view seed, std::string_view id, std::int64_t ts,
                                    std::string_view plain, std::string_view key, std::string_view nonce);
// The same with a fresh random nonce.
Result<RegisterBody> signedRegister(std::string_view seed, std::string_view id, std::int64_t ts,
                                    std::string_view plain, std::string_view key);
// The forget body of the id, signed with the seed's key at time stamp `ts`.
Result<ForgetBody> signedForget(std::string_view seed, std::string_view id, std::int64_t ts);

// The plain bytes a record holds, opened with the key its code derives; an error for
// Base64 that is not standard or a box that does not open.
Result<std::string> openRecord(const RecordAnswer& record, std::string_view key);

}  // namespace vimbrel::connect
