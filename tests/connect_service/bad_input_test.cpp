// Bodies and queries the service must refuse, one row each: the status, the sentence,
// and that every good record stays as it was.
#include <gtest/gtest.h>

#include <functional>

#include "service_rig.h"

namespace vimbrel::connect_service::testing {
namespace {

// A register body of `a` at `ts`, changed by `edit` after it was signed.
std::string editedRegister(const TestServer& a, std::int64_t ts,
                           const std::function<void(connect::RegisterBody&)>& edit) {
  // The body starts out complete and signed for `ts`. An edit that keeps every field's shape
  // therefore leaves only the signature to fail.
  connect::RegisterBody b = a.registerBody(ts, "bad:1");
  edit(b);
  return json::encode(b).value();
}

// The size counts decoded bytes, not characters: b64(11) is 16 characters ending in one "=", which
// the row without padding cuts off with substr(0, 15).
std::string b64(std::size_t n, char c = 'q') { return crypto::toBase64(std::string(n, c)); }

// One request and the answer it must get. The body is a function because many rows need the id,
// key or signature of the server that the loop makes for them.
struct Case {
  std::string name;
  std::string path;
  std::function<std::string(const TestServer&)> body;
  int status;
  std::string error;  // a part of the sentence; "" checks none
};

// One good record is stored first, then every row is posted to the same service. Because the rig
// is shared, damage done by any row still shows in the checks of the good record at the end.
TEST(ConnectServiceBadInput, IsRefusedAndGoodRecordsStay) {
  ServiceOptions options;
  // All requests go to one rig in quick succession. The limits are raised so that a row gets the
  // answer it is about and not a refusal for asking too often.
  options.limits.change.count = 100'000;
  options.limits.lookup.count = 100'000;
  ServiceRig rig(options);
  const TestServer good = TestServer::make(1);
  // Ten seconds before kStart, so the forget sent at kStart further down is newer than this record
  // and is not refused for its age.
  ASSERT_EQ(rig.post("/v1/register", good.registerJson(kStart - 10, "good:1")).status(), 200);
  // Kept as the whole answer text, to be compared unchanged after all the refusals.
  const std::string goodRecord = rig.get("/v1/record?id=" + good.id).body();

  // Makes a row's body function from an edit. The edit is captured by value, since the function
  // runs later, in the loop.
  auto reg = [](std::function<void(connect::RegisterBody&)> edit) {
    return [edit](const TestServer& a) { return editedRegister(a, kStart, edit); };
  };
  // For bodies that are the same whatever the server is: malformed JSON, wrong types and missing
  // members.
  auto text = [](std::string t) { return [t](const TestServer&) { return t; }; };
  const std::string upperId(64, 'A');
  // Some rows also pin the order of the checks. An id of "x" with a text as ts answers "bad time
  // stamp", so the ts is looked at before the id's shape; a good ts alone answers "bad id", so the
  // id comes before the remaining members. Wrong shapes give 400, and a well-formed body whose
  // signature does not match gives 403.
  const std::vector<Case> cases = {
      {"iv of 11 bytes", "/v1/register", reg([](auto& b) { b.iv = b64(11); }), 400, "bad iv"},
      {"iv of 13 bytes", "/v1/register", reg([](auto& b) { b.iv = b64(13); }), 400, "bad iv"},
      {"pub of 31 bytes", "/v1/register", reg([](auto& b) { b.pub = b64(31); }), 400, "bad pub"},
      {"pub of 33 bytes", "/v1/register", reg([](auto& b) { b.pub = b64(33); }), 400, "bad pub"},
      {"sig of 63 bytes", "/v1/register", reg([](auto& b) { b.sig = b64(63); }), 400, "bad sig"},
      {"sig of 65 bytes", "/v1/register", reg([](auto& b) { b.sig = b64(65); }), 400, "bad sig"},
      {"box of 15 bytes", "/v1/register", reg([](auto& b) { b.box = b64(15); }), 400, "bad box"},
      {"box of 2049 bytes", "/v1/register", reg([](auto& b) { b.box = b64(2049); }), 400, "bad box"},
      {"empty box", "/v1/register", reg([](auto& b) { b.box = ""; }), 400, "bad box"},
      {"box in the URL alphabet", "/v1/register", reg([](auto& b) {
         // Three bytes of 0xfb encode as "+/v7", so the 30 bytes hold both characters that differ
         // in the URL alphabet and become "-_v7" repeated. The size lies well between the refused
         // 15 and 2049 bytes, so only the alphabet is wrong.
         b.box = crypto::toBase64(std::string(30, '\xfb'));
         for (char& c : b.box)
           if (c == '+')
             c = '-';
           else if (c == '/')
             c = '_';
       }),
       400, "bad box"},
      {"iv without its padding", "/v1/register", reg([](auto& b) { b.iv = b64(11).substr(0, 15); }), 400, "bad iv"},
      {"pub with a blank", "/v1/register", reg([](auto& b) { b.pub = " " + b.pub; }), 400, "bad pub"},
      {"sig with a line end", "/v1/register", reg([](auto& b) { b.sig.insert(20, "\n"); }), 400, "bad sig"},
      {"sig over a forget text", "/v1/register", reg([](auto& b) {
         // A genuine 64-byte signature over the same id and ts, so it passes the size check. Only
         // the text it covers is wrong, hence 403 and not 400.
         b.sig = crypto::toBase64(crypto::ed25519Sign(std::string(32, 3), connect::forgetText(b.id, b.ts)).value());
       }),
       403, "signature"},
      {"sig of another id", "/v1/register", reg([](auto& b) {
         // registerText hashes the raw box, so the base64 has to be decoded first. The signed id
         // has a valid shape but is not the one in the body.
         const std::string box = crypto::fromBase64(b.box).value();
         b.sig = crypto::toBase64(
             crypto::ed25519Sign(std::string(32, 3), connect::registerText(std::string(64, 'e'), b.ts, box)).value());
       }),
       403, "signature"},
      {"sig of another ts", "/v1/register", reg([](auto& b) { b.ts += 1; }), 403, "signature"},
      {"sig of another box", "/v1/register", reg([](auto& b) {
         // Flipping one bit keeps the box's length and encoding valid, so the refusal can come
         // only from the hash in the signed text.
         std::string box = crypto::fromBase64(b.box).value();
         box[0] = static_cast<char>(box[0] ^ 1);
         b.box = crypto::toBase64(box);
       }),
       403, "signature"},
      {"id of 63 characters", "/v1/register", reg([](auto& b) { b.id.pop_back(); }), 400, "bad id"},
      {"id of 65 characters", "/v1/register", reg([](auto& b) { b.id += "a"; }), 400, "bad id"},
      {"id in upper case", "/v1/register", reg([upperId](auto& b) { b.id = upperId; }), 400, "bad id"},
      {"id not hex", "/v1/register", reg([](auto& b) { b.id = std::string(64, 'g'); }), 400, "bad id"},
      {"ts as a text", "/v1/register", text(R"({"id":"x","ts":"1800000000"})"), 400, "bad time stamp"},
      {"ts with a fraction", "/v1/register", text(R"({"ts":1800000000.5})"), 400, "bad time stamp"},
      {"ts missing", "/v1/register",
       [](const TestServer& a) {
         // Written by hand because encoding the struct would put the ts in. Every other member is
         // valid, so the missing ts is the only cause.
         connect::RegisterBody b = a.registerBody(kStart, "x");
         return R"({"box":")" + b.box + R"(","id":")" + b.id + R"(","iv":")" + b.iv + R"(","pub":")" + b.pub +
                R"(","sig":")" + b.sig + R"("})";
       },
       400, "bad time stamp"},
      {"members missing", "/v1/register", text(R"({"ts":1800000000})"), 400, "bad id"},
      {"id as a number", "/v1/register", text(R"({"id":5,"ts":1800000000})"), 400, "bad request"},
      {"not JSON", "/v1/register", text("box=1&id=2"), 400, "bad request"},
      {"a JSON array", "/v1/register", text("[]"), 400, "bad request"},
      {"JSON null", "/v1/register", text("null"), 400, "bad request"},
      {"two objects", "/v1/register", text("{}{}"), 400, "bad request"},
      {"empty body", "/v1/register", text(""), 400, "bad request"},
      {"register over 4096 bytes", "/v1/register", reg([](auto& b) { b.id += std::string(4100, 'a'); }), 413,
       "the request is too large"},
      {"forget with a bad id", "/v1/forget", text(R"({"id":"abc","sig":"","ts":1800000000})"), 400, "bad id"},
      {"forget with a short sig", "/v1/forget",
       [](const TestServer& a) { return R"({"id":")" + a.id + R"(","sig":")" + b64(63) + R"(","ts":1800000000})"; },
       400, "bad sig"},
      {"forget as an array", "/v1/forget", text("[1]"), 400, "bad request"},
      {"forget over 4096 bytes", "/v1/forget", text(R"({"id":")" + std::string(5000, 'a') + R"("})"), 413, "too large"},
      {"find with 8 letters", "/v1/find", text(R"({"code":"ABCDEFGH"})"), 400, "bad code"},
      {"find with 10 letters", "/v1/find", text(R"({"code":"ABCDEFGHJK"})"), 400, "bad code"},
      {"find with an O", "/v1/find", text(R"({"code":"ABCDEFGHO"})"), 400, "bad code"},
      {"find with a 1", "/v1/find", text(R"({"code":"ABCDEFGH1"})"), 400, "bad code"},
      {"find without a code", "/v1/find", text("{}"), 400, "bad code"},
      {"find with a number", "/v1/find", text(R"({"code":123456789})"), 400, "bad request"},
      {"find not JSON", "/v1/find", text("ABCDEFGHJ"), 400, "bad request"},
      {"find over 4096 bytes", "/v1/find", text(R"({"code":")" + std::string(5000, 'A') + R"("})"), 413, "too large"},
  };
  // Each row is posted in turn, and the trace names it in a failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestServer a = TestServer::make(3);
    auto r = rig.post(c.path, c.body(a));
    EXPECT_EQ(r.status(), c.status) << r.body();
    EXPECT_EQ(r.sentHeader("Content-Type"), "application/json");
    // Only a part of the sentence is compared, so the service may word the rest as it likes.
    EXPECT_NE(member(r.body(), "error").find(c.error), std::string::npos) << r.body();
    // A well-formed id that is not stored gives 404, which shows that the refused body left no
    // record under this server's id.
    EXPECT_EQ(rig.get("/v1/record?id=" + a.id).status(), 404);
  }
  // Another server's signature over the good id's forget text.
  const TestServer other = good.withSeed(8);
  // The forget is well formed and names a stored record; the signer's key is what makes it 403.
  EXPECT_EQ(rig.post("/v1/forget", other.forgetJson(kStart)).status(), 403);
  EXPECT_EQ(rig.get("/v1/record?id=" + good.id).body(), goodRecord);
  // The comparison above covers the sealed answer; this one looks the record up by its code and
  // checks the address that comes out.
  EXPECT_EQ(rig.find(good), "good:1");

  // Covers no query, an empty id, 63 digits, upper case, letters outside hex and 65 digits. The
  // last begins with the good record's id, so a service that cut the id to 64 characters would
  // find that record and fail here.
  for (const std::string& q : std::vector<std::string>{"", "?id=", "?id=" + std::string(63, 'a'), "?id=" + upperId,
                                                       "?id=" + std::string(64, 'z'), "?id=" + good.id + "a"}) {
    SCOPED_TRACE(q);
    auto r = rig.get("/v1/record" + q);
    // A malformed id must give 400, apart from the 404 that a well-formed but unknown id gets.
    EXPECT_EQ(r.status(), 400);
    EXPECT_EQ(member(r.body(), "error"), "bad id");
  }
}

}  // namespace
}  // namespace vimbrel::connect_service::testing
