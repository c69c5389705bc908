/*
 * Turns a share code into a friend server's address and invite. The code yields two things: an id
 * that names the record in the request, and a key that opens the box that comes back. The answer
 * then passes a chain of checks, from HTTP status through JSON shape and key size to the opened
 * content, and the first that fails decides the status and sentence shown.
 */
#include "server/connect/open_ticket.h"

#include <boost/json.hpp>

#include "connect/wire.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "server/connect/ticket_box.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kAnswerCap = 4096;

constexpr std::string_view kUnreachable = "The lookup service could not be reached. Try again in a moment.";
constexpr std::string_view kUnusable = "The lookup service gave an answer that cannot be used. Try again later.";
constexpr std::string_view kUnknown = "That code is not known. Check it, or ask your friend for a new share code.";
constexpr std::string_view kBusy = "The lookup service is busy. Try again in a minute.";

// The status passed here must not be 0, since 0 is how a caller recognises a ticket that opened.
OpenedTicket refused(int status, std::string_view message) {
  return OpenedTicket{.address = "", .invite = "", .pub = "", .status = status, .message = std::string(message)};
}

// The record's members when the body is a JSON object with string pub, box and iv.
bool recordOf(std::string_view body, connect::RecordAnswer& out) {
  // The error code overload reports malformed JSON through ec instead of throwing, so a bad body
  // becomes a plain false.
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(body, ec);
  if (ec || !parsed.is_object()) return false;
  const boost::json::object& o = parsed.as_object();
  const auto* pub = o.if_contains("pub");
  const auto* box = o.if_contains("box");
  const auto* iv = o.if_contains("iv");
  if (!pub || !box || !iv || !pub->is_string() || !box->is_string() || !iv->is_string()) return false;
  out.pub = std::string(pub->as_string());
  out.box = std::string(box->as_string());
  out.iv = std::string(iv->as_string());
  return true;
}

}  // namespace

NetRecordSource::NetRecordSource(std::chrono::milliseconds timeout, std::string authorities)
    : client_(timeout, std::move(authorities)) {}

Result<net::Answer> NetRecordSource::getRecord(const std::string& url) const {
  net::Get g;
  g.url = url;
  g.maxBody = kAnswerCap;
  // A redirect is thus handed back as its own 3xx status, which openTicket answers with 502.
  g.followRedirects = false;
  return client_.get(g);
}

OpenedTicket openTicket(const RecordSource& source, std::string_view base, std::string_view shareCode) {
  const std::string id = connect::ticketId(shareCode);
  Result<net::Answer> answer = source.getRecord(std::string(base) + "/v1/record?" + net::formEncode({{"id", id}}));
  if (!answer) return refused(502, kUnreachable);
  // A 400 is shown like a 404: an id the service rejects is, to the friend, a code that leads
  // nowhere.
  if (answer->status == 400 || answer->status == 404) return refused(404, kUnknown);
  if (answer->status == 429) return refused(429, kBusy);
  if (answer->status != 200) return refused(502, kUnreachable);
  connect::RecordAnswer record;
  // A body cut at the cap is refused before it is parsed, as it is not the whole record.
  if (answer->cut || !recordOf(answer->body, record)) return refused(502, kUnusable);
  const std::optional<std::string> pub = crypto::fromBase64(record.pub);
  if (!pub || pub->size() != crypto::kPublicSize) return refused(404, kUnknown);
  // A box that does not open under this code's key is another code's record, or none.
  Result<std::string> plain = connect::openRecord(record, connect::ticketKey(shareCode));
  if (!plain) return refused(404, kUnknown);
  Result<TicketContent> content = parseTicketBox(*plain);
  // The box did open, so the code was right; 502 blames the answer, where 404 would send the
  // friend off to check the code.
  if (!content) return refused(502, kUnusable);
  return OpenedTicket{
      .address = content->address, .invite = content->invite, .pub = record.pub, .status = 0, .message = ""};
}

}  // namespace vimbrel::server
