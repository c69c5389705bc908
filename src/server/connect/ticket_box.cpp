/*
 * Writes and checks the text sealed in a share ticket. Both sides share one shape, so a change to
 * the members or to v in the writer has to be matched in the parser, which refuses whatever
 * differs. Parsing goes from cheap to costly: size, outer braces, JSON, members, then the invite
 * and address rules.
 */
#include "server/connect/ticket_box.h"

#include <boost/json.hpp>

#include "json/json.h"
#include "server/connect/friend_address.h"
#include "server/shares/invite.h"

namespace vimbrel::server {

namespace {

struct TicketBox {
  std::string a;
  std::string i;
  std::int64_t v = 1;
};
template <class F>
void fields(F& f, TicketBox& x) {
  f("a", x.a);
  f("i", x.i);
  f("v", x.v);
}

}  // namespace

Result<std::string> ticketBoxText(std::string_view address, std::string_view invite) {
  auto text = json::encode(TicketBox{.a = std::string(address), .i = std::string(invite), .v = 1});
  if (!text) return fail(text.error());
  return *text;
}

bool validInvite(std::string_view text) {
  if (text.size() != kInviteLength) return false;
  for (const char c : text) {
    if (kInviteLetters.find(c) == std::string_view::npos) return false;
  }
  return true;
}

Result<TicketContent> parseTicketBox(std::string_view bytes) {
  if (bytes.size() > kMostTicketBox) return fail("too big");
  const auto refuse = [] { return fail("not a ticket"); };
  // One object and nothing around it: the sealing side writes it compact.
  if (bytes.empty() || bytes.front() != '{' || bytes.back() != '}') return refuse();
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(bytes, ec);
  if (ec || !parsed.is_object()) return refuse();
  const boost::json::object& o = parsed.as_object();
  // Exactly three members, together with the three lookups below, rules out any extra one.
  if (o.size() != 3) return refuse();
  const auto* a = o.if_contains("a");
  const auto* i = o.if_contains("i");
  const auto* v = o.if_contains("v");
  if (!a || !i || !v || !a->is_string() || !i->is_string()) return refuse();
  // The number may be held as signed or unsigned, so both are tried; 1.0 parses as a double and
  // "1" as a string, and both are refused.
  const bool one = (v->is_int64() && v->as_int64() == 1) || (v->is_uint64() && v->as_uint64() == 1);
  if (!one) return refuse();
  const std::string address(a->as_string());
  const std::string invite(i->as_string());
  if (!validInvite(invite)) return refuse();
  Result<std::string> checked = friendAddress(address);
  // The address must already be in the form friendAddress returns: one with a trailing "/" passes
  // that rule but comes back without it, so it differs and is refused.
  if (!checked || *checked != address) return refuse();
  return TicketContent{.address = address, .invite = invite};
}

}  // namespace vimbrel::server
