// The JSON answers every handler uses, and reading a JSON request body.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "json/json.h"

namespace vimbrel::server {

// The answer to a value that cannot be encoded (a number JSON cannot carry): the cause
// is logged and the client gets 500 "cannot encode", never a 200 with an empty body.
void writeNotEncoded(http::ResponseWriter& w, const Error& why);

// Sets "Content-Type: application/json" and writes the value as JSON ("<", ">" and "&"
// escaped) and a line feed. The status is whatever the handler set before, else 200.
// A value that cannot be encoded answers as writeNotEncoded says.
template <class T>
void writeJSON(http::ResponseWriter& w, const T& value) {
  auto text = json::encode(value);
  if (!text) {
    writeNotEncoded(w, text.error());
    return;
  }
  text->push_back('\n');
  w.header().set("Content-Type", "application/json");
  (void)w.write(*text);
}

// The content tag of an answer: SHA-256 of its bytes, the first 12 bytes as 24
// lower-case hexadecimal digits, in double quotes.
std::string answerTag(std::string_view bytes);

// Adds `value` to the answer's "Vary" values, after those already there.
void addVary(http::Headers& h, std::string_view value);

// The tagged answer for bytes already encoded (the line feed included): "Etag",
// "Cache-Control: no-cache" and "Vary: X-Vimbrel-Profile", then 304 without a body when
// the request's If-None-Match names the tag (weak or strong, alone or in a list), else
// the JSON.
void writeEncodedTagged(http::ResponseWriter& w, const http::Request& r, std::string encoded);

// writeEncodedTagged for bytes whose tag is already known.
void writeTagged(http::ResponseWriter& w, const http::Request& r, std::string_view bytes, std::string_view tag);

// An answer kept between polls: its encoded bytes (the line feed included), their tag,
// and their gzip form, made by the first reader that asks and kept with them.
class KeptAnswer {
 public:
  virtual ~KeptAnswer() = default;
  virtual std::string_view keptBytes() const = 0;
  virtual std::string_view keptTag() const = 0;
  // "" when no gzip form could be made: the plain bytes go then.
  virtual const std::string& gzipped() const = 0;
};

// writeTagged for a kept answer. The body is handed to the writer by reference
// (writeShared), the answer held until it is sent: a kept answer costs no copy per
// reader, and no thread waits for a slow one. A request that takes gzip gets the gzip
// form, labelled as the compression wrapper labels its own ("Content-Encoding: gzip" and
// the tag made weak); the wrapper passes such an answer through and adds
// "Accept-Encoding" to its Vary.
void writeKept(http::ResponseWriter& w, const http::Request& r, std::shared_ptr<const KeptAnswer> answer);

// writeJSON with a content tag and revalidation (see writeEncodedTagged); a value that
// cannot be encoded answers as writeNotEncoded says.
template <class T>
void writeJSONTagged(http::ResponseWriter& w, const http::Request& r, const T& value) {
  auto text = json::encode(value);
  if (!text) {
    writeNotEncoded(w, text.error());
    return;
  }
  text->push_back('\n');
  writeEncodedTagged(w, r, std::move(*text));
}

// Reads the body through `cap` bytes and decodes it as JSON into `out`. A body cut by
// the cap fails, as does one that is not JSON or has a value of the wrong type.
template <class T>
Result<void> readJSON(http::Request& r, std::size_t cap, T& out) {
  auto body = r.readBody(cap);
  if (!body) return std::unexpected(body.error());
  return json::decode(*body, out);
}

}  // namespace vimbrel::server
