// The friend side of a share ticket: every answer of the service and every kind of box,
// the strict check of what a box holds, and the address rule.
#include <gtest/gtest.h>

#include "server/connect/connect_testing.h"
#include "server/connect/friend_address.h"
#include "server/connect/open_ticket.h"
#include "server/connect/ticket_box.h"

namespace vimbrel::server {
namespace {

using testing_connect::ClientRig;

constexpr const char* kCode = "ABCDEFGHJ";
constexpr const char* kInvite = "ABCDEFGHJKLM";
// Thirty-two bytes, the length of an Ed25519 seed. It is fixed, so the records made by recordOf
// share one public key.
const std::string kSeed(32, 's');

// A record as the service keeps it: `plain` sealed under the key of `code`.
connect::RecordAnswer recordOf(const std::string& plain, const std::string& code = kCode) {
  // The code goes in twice, once for the id the record is registered under and once for the key
  // that seals it. A record made for another code therefore holds a box that the asking code's key
  // cannot open.
  auto body = connect::signedRegister(kSeed, connect::ticketId(code), 1, plain, connect::ticketKey(code));
  EXPECT_TRUE(body);
  return {.box = body->box, .iv = body->iv, .pub = body->pub};
}
std::string encoded(const connect::RecordAnswer& r) { return json::encode(r).value_or(""); }

// The service's answer, as the friend hub's HTTP client would give it.
class CannedSource final : public RecordSource {
 public:
  std::optional<net::Answer> answer;  // nothing: no answer came
  mutable std::string asked;
  Result<net::Answer> getRecord(const std::string& url) const override {
    asked = url;
    // A failed Result means that no HTTP answer came at all, which is not the same as an Answer
    // with a status such as 500.
    if (!answer) return fail("connection refused");
    return *answer;
  }
};

// One answer and the status it must lead to. The name is more than a label: the 502 branch of the
// test compares it to choose the expected sentence, so renaming a row may need a change there too.
struct OpenCase {
  std::string name;
  std::optional<net::Answer> answer;
  int status;  // 0: opened
};

TEST(OpenTicket, EachAnswerGivesItsStatusAndSentence) {
  const std::string good = ticketBoxText("https://203.0.113.7", kInvite).value();
  const connect::RecordAnswer goodRecord = recordOf(good);
  // Each change is made to a copy, so a row differs from the good record in one field and its
  // status can only come from that field.
  auto with = [&](auto change) {
    connect::RecordAnswer r = goodRecord;
    change(r);
    return encoded(r);
  };
  auto ok = [](std::string body) { return net::Answer{.status = 200, .body = std::move(body)}; };
  auto status = [](int s) { return net::Answer{.status = s, .body = R"({"error":"x"})"}; };
  // A record that this code cannot open gives 404, the same as an unknown code: a pub of 31 bytes
  // is one short of an Ed25519 key, and the underscore in the iv belongs to the URL alphabet of
  // Base64 only. An answer that is no record, or a box that opens to something other than a
  // ticket, gives 502, because another code would not be the cure.
  const OpenCase cases[] = {
      {"no answer", std::nullopt, 502},
      {"a good ticket", ok(encoded(goodRecord)), 0},
      // Not a record at all.
      {"not JSON", ok("<html>"), 502},
      {"a JSON array", ok("[]"), 502},
      {"no iv", ok(R"({"box":"AAAA","pub":"AAAA"})"), 502},
      {"pub a number", ok(R"({"box":"AAAA","iv":"AAAA","pub":5})"), 502},
      // A record, but not one this code opens.
      {"pub not Base64", ok(with([](auto& r) { r.pub = "not base64"; })), 404},
      {"pub of 31 bytes", ok(with([](auto& r) { r.pub = crypto::toBase64(std::string(31, 'p')); })), 404},
      {"box not Base64", ok(with([](auto& r) { r.box = "%%%"; })), 404},
      {"iv of URL Base64", ok(with([](auto& r) { r.iv = "____________"; })), 404},
      {"sealed under another code", ok(encoded(recordOf(good, "ZZZZZZZZZ"))), 404},
      // It opens, but what it holds is not a ticket.
      {"one member more", ok(encoded(recordOf(R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1,"x":1})"))), 502},
      {"a home address", ok(encoded(recordOf(ticketBoxText("https://192.168.1.5", kInvite).value()))), 502},
      {"a name, not an address", ok(encoded(recordOf(ticketBoxText("https://example.org", kInvite).value()))), 502},
      {"version 2", ok(encoded(recordOf(R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":2})"))), 502},
      {"a bad invite", ok(encoded(recordOf(ticketBoxText("https://203.0.113.7", "ABCDEFGHJKL1").value()))), 502},
      // Other statuses.
      {"400", status(400), 404},
      {"404", status(404), 404},
      {"429", status(429), 429},
      {"500", status(500), 502},
      {"302", status(302), 502},
  };
  const std::map<int, std::string> sentences = {
      {404, "That code is not known. Check it, or ask your friend for a new share code."},
      {429, "The lookup service is busy. Try again in a minute."},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    CannedSource source;
    source.answer = c.answer;
    const OpenedTicket t = openTicket(source, "https://connect.example", kCode);
    // Holds for the failing rows as well: the URL is the base, the record path and the id derived
    // from the code.
    EXPECT_EQ(source.asked, "https://connect.example/v1/record?id=" + connect::ticketId(kCode));
    EXPECT_EQ(t.status, c.status) << t.message;
    if (c.status == 0) {
      EXPECT_EQ(t.address, "https://203.0.113.7");
      EXPECT_EQ(t.invite, kInvite);
      EXPECT_EQ(t.pub, goodRecord.pub);
      EXPECT_EQ(t.message, "");
      continue;
    }
    // A failure leaves no address or invite behind, even where the box did open, as in the row
    // with a home address.
    EXPECT_EQ(t.address, "");
    EXPECT_EQ(t.invite, "");
    if (c.status == 502) {
      // There are two kinds of 502: the service gave no answer or a bad status, or it gave a 200
      // whose content cannot be used. A 302 counts with the first kind.
      const bool unreachable = c.name == "no answer" || c.name == "500" || c.name == "302";
      EXPECT_EQ(t.message, unreachable ? "The lookup service could not be reached. Try again in a moment."
                                       : "The lookup service gave an answer that cannot be used. Try again later.");
    } else {
      EXPECT_EQ(t.message, sentences.at(c.status));
    }
  }
}

TEST(OpenTicket, OpensWhatTheClientPublishedAndNothingElse) {
  ClientRig rig;
  rig.makeOn();
  ASSERT_TRUE(rig.client->putTicket(kCode, "https://203.0.113.7", kInvite, std::chrono::seconds(20)));
  NetRecordSource source(std::chrono::seconds(15));
  const OpenedTicket t = openTicket(source, rig.service.base(), kCode);
  ASSERT_EQ(t.status, 0) << t.message;
  EXPECT_EQ(t.address, "https://203.0.113.7");
  EXPECT_EQ(t.invite, kInvite);
  // Ties the record to its publisher: the bytes behind pub must be the public half of the client's
  // own identity key.
  EXPECT_EQ(crypto::fromBase64(t.pub), crypto::ed25519PublicOf(rig.client->identityKey().value()).value());

  // A wrong code of the right shape: unknown at the service, or a record that does not open.
  EXPECT_EQ(openTicket(source, rig.service.base(), "ZZZZZZZZZ").status, 404);
  // recordOf seals under kCode by default, so this record is found under the other code's id, but
  // that code's key does not open the box. The friend gets the same status and sentence as for an
  // unknown code.
  rig.service.put(connect::ticketId("YYYYYYYYY"), recordOf(ticketBoxText("https://203.0.113.7", kInvite).value()));
  const OpenedTicket wrong = openTicket(source, rig.service.base(), "YYYYYYYYY");
  EXPECT_EQ(wrong.status, 404);
  EXPECT_EQ(wrong.message, "That code is not known. Check it, or ask your friend for a new share code.");
}

struct BoxCase {
  std::string bytes;
  std::string error;  // "" when accepted
};

TEST(TicketBox, OnlyTheExactShapeIsATicket) {
  // The members may come in another order, but the rest is strict: a blank after the closing
  // brace, 1.0 for 1 or a fourth member is enough for a refusal. The invite must have exactly
  // twelve characters, and neither lower case nor 0 may be among them. The last row has a bad
  // address too, yet its error is about size, so the length is judged before the content.
  const BoxCase cases[] = {
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1})", ""},
      {R"({"i":"ABCDEFGHJKLM","v":1,"a":"https://203.0.113.7:443"})", ""},
      {R"({"a":"https://[2001:db8::1]","i":"ABCDEFGHJKLM","v":1})", ""},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1,"w":1})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM"})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1}{})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1} )", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1.0})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":"1"})", "not a ticket"},
      {R"({"a":"https://203.0.113.7/","i":"ABCDEFGHJKLM","v":1})", "not a ticket"},  // not given back unchanged
      {R"({"a":"HTTPS://203.0.113.7","i":"ABCDEFGHJKLM","v":1})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"abcdefghjklm","v":1})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLMN","v":1})", "not a ticket"},
      {R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKL0","v":1})", "not a ticket"},
      {R"({"a":"https://10.0.0.1","i":"ABCDEFGHJKLM","v":1})", "not a ticket"},
      {R"({"a":5,"i":"ABCDEFGHJKLM","v":1})", "not a ticket"},
      {R"([1,2,3])", "not a ticket"},
      {"", "not a ticket"},
      {R"({"a":")" + std::string(400, 'x') + R"(","i":"ABCDEFGHJKLM","v":1})", "too big"},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    Result<TicketContent> parsed = parseTicketBox(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error().message();
      // Only the invite is compared, as the accepted rows hold different addresses.
      EXPECT_EQ(parsed->invite, kInvite);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
  // What the sealing side writes is what the friend side accepts.
  const std::string text = ticketBoxText("https://203.0.113.7", kInvite).value();
  // The written form is fixed to the byte: members in the order a, i, v and no blanks.
  EXPECT_EQ(text, R"({"a":"https://203.0.113.7","i":"ABCDEFGHJKLM","v":1})");
  EXPECT_EQ(parseTicketBox(text)->address, "https://203.0.113.7");
}

struct AddressCase {
  std::string text;
  std::string result;  // "" when refused
};

// friendAddress returns a tidied text: a closing slash is dropped and an explicit :443 is kept. A
// ticket's address must come back from the rule unchanged, so one with a closing slash passes here
// but not inside a ticket.
TEST(FriendAddress, OnlyHttpsToAPublicAddressOnPort443) {
  // In the forms that carry an IPv4 address it sits in two groups of hex. c0a8:105 is c0, a8, 01,
  // 05, or 192, 168, 1, 5, and is refused; cb00:7107 is 203, 0, 113, 7 and is accepted. The
  // documentation ranges used in the accepted rows count as public here.
  const AddressCase cases[] = {
      {"https://203.0.113.7", "https://203.0.113.7"},
      {"https://203.0.113.7/", "https://203.0.113.7"},
      {"https://203.0.113.7:443", "https://203.0.113.7:443"},
      {"https://[2001:db8::1]", "https://[2001:db8::1]"},
      {"https://[2001:db8::1]:443/", "https://[2001:db8::1]:443"},
      // Not https, or another port.
      {"http://203.0.113.7", ""},
      {"https://203.0.113.7:8443", ""},
      {"https://203.0.113.7:", ""},
      {"ftp://203.0.113.7", ""},
      {"203.0.113.7", ""},
      // Parts the address may not have.
      {"https://user@203.0.113.7", ""},
      {"https://203.0.113.7/path", ""},
      {"https://203.0.113.7?x=1", ""},
      {"https://203.0.113.7/#top", ""},
      // Names and addresses that are not public.
      {"https://example.org", ""},
      {"https://localhost", ""},
      {"https://127.0.0.1", ""},
      {"https://10.1.2.3", ""},
      {"https://172.16.0.1", ""},
      {"https://192.168.1.5", ""},
      {"https://169.254.1.1", ""},
      {"https://100.64.0.1", ""},
      {"https://0.0.0.0", ""},
      {"https://224.0.0.1", ""},
      {"https://255.255.255.255", ""},
      {"https://[::1]", ""},
      {"https://[::]", ""},
      {"https://[fe80::1]", ""},
      {"https://[fd00::1]", ""},
      {"https://[ff02::1]", ""},
      {"https://[::ffff:192.168.1.5]", ""},
      // Forms that carry an IPv4 address are as public as that address.
      {"https://[::7f00:1]", ""},                  // IPv4-compatible, long gone
      {"https://[64:ff9b::c0a8:105]", ""},         // NAT64 to 192.168.1.5
      {"https://[64:ff9b::cb00:7107]", "https://[64:ff9b::cb00:7107]"},  // NAT64 to 203.0.113.7
      {"https://[2002:c0a8:105::1]", ""},          // 6to4 of 192.168.1.5
      {"https://[2002:cb00:7107::1]", "https://[2002:cb00:7107::1]"},    // 6to4 of 203.0.113.7
      {"https://2001:db8::1", ""},
      {"https://[203.0.113.7]", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> got = friendAddress(c.text);
    if (c.result.empty()) {
      // The streamed value is read only when the expectation fails, which is just when got holds
      // one.
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.result);
    }
  }
}

}  // namespace
}  // namespace vimbrel::server
