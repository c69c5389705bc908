/*
 * Checks how serveContent turns a request and a piece of content, in memory or behind a file
 * descriptor, into status, headers and body, and checks the content type and HTTP date helpers it
 * depends on. Most tests go through one path: serve builds the request, puts the caller's headers
 * on a recording writer, runs serveContent and returns the recorder for inspection. Ranges and
 * preconditions are tables of cases run by one parameterised test each, so a new rule is usually a
 * new row. The file tests repeat the range checks over a real descriptor, where offsets and the
 * given size matter.
 */
#include "http/content.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/http_testing.h"

namespace vimbrel::http {
namespace {

using testing::makeRequest;
using testing::Recorder;
using testing::RequestSpec;

// 26 distinct letters at offsets 0 to 25, so a wrong offset or length shows in the body itself.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz";
// Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::int64_t kModTime = 784111777;

// Stands for what a handler sets before it hands over to serveContent, such as an Etag, which the
// preconditions are then compared with.
struct Preset {
  std::vector<std::pair<std::string, std::string>> headers;  // set on the writer first
};

Recorder serve(const RequestSpec& spec, const Content& c, const Preset& preset = {}) {
  Request req = makeRequest(spec);
  Recorder rec;
  // The headers must be on the writer before serveContent runs, because it reads some of them and
  // keeps, drops or completes others.
  for (const auto& [k, v] : preset.headers) rec.header().set(k, v);
  serveContent(req, rec, c);
  return rec;
}

// Leaves the modification time unset, so answers for this content carry no Last-Modified and date
// conditions have nothing to compare with.
Content memory(std::string_view bytes, std::string_view name = "letters.txt") {
  Content c;
  c.bytes = bytes;
  c.name = name;
  return c;
}

// ---- ranges -----------------------------------------------------------------------------

struct RangeCase {
  std::string range;
  int status;
  std::string body;          // for 200 and 206
  std::string contentRange;  // "" when none is expected
};

// GoogleTest finds this by argument type and prints the range in failure messages instead of the
// struct's raw bytes. It has to stay in the struct's namespace.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.range; }

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, AnswersTheRange) {
  const RangeCase& tc = GetParam();
  Recorder rec = serve({.headers = {{"Range", tc.range}}}, memory(kAlphabet));
  EXPECT_EQ(rec.status(), tc.status);
  // Compared in every case, so a 200 or a malformed range that sent a Content-Range would fail
  // too.
  EXPECT_EQ(rec.sentHeader("Content-Range"), tc.contentRange);
  if (tc.status == 200 || tc.status == 206) {
    EXPECT_EQ(rec.body(), tc.body);
    EXPECT_EQ(rec.sentHeader("Content-Length"), std::to_string(tc.body.size()));
    EXPECT_EQ(rec.sentHeader("Accept-Ranges"), "bytes");
    EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8");
  } else {
    ASSERT_EQ(tc.status, 416);
    // The same split as in the table: a malformed header gets the short text, a range outside the
    // content the longer one.
    EXPECT_EQ(rec.body(), tc.contentRange.empty() ? "invalid range\n" : "invalid range: failed to overlap\n");
    EXPECT_EQ(rec.sentHeader("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(rec.sent().has("Content-Length"));
  }
}

// A std::string copy, because a string_view does not convert implicitly to the body field of the
// cases.
const std::string kAll(kAlphabet);

// Ends are inclusive and cut to the last byte: 20-999 becomes 20-25, and -3 starts at 26 - 3 = 23.
// A suffix longer than the content gives all of it. The start is compared with the size before the
// end is looked at, so 30-20 merely fails to overlap while 5-1 is malformed. Positions up to
// 9223372036854775807 parse, and one more is malformed. One bad part, as in 0-1,x, spoils the
// whole set, and the unit name is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(
        RangeCase{"bytes=0-4", 206, "abcde", "bytes 0-4/26"},
        RangeCase{"bytes=5-5", 206, "f", "bytes 5-5/26"},
        RangeCase{"bytes=25-25", 206, "z", "bytes 25-25/26"},
        RangeCase{"bytes=20-", 206, "uvwxyz", "bytes 20-25/26"},
        RangeCase{"bytes=0-", 206, kAll, "bytes 0-25/26"},
        RangeCase{"bytes=20-999", 206, "uvwxyz", "bytes 20-25/26"},
        RangeCase{"bytes=20-9223372036854775807", 206, "uvwxyz", "bytes 20-25/26"},
        RangeCase{"bytes=-3", 206, "xyz", "bytes 23-25/26"},
        RangeCase{"bytes=-26", 206, kAll, "bytes 0-25/26"},
        RangeCase{"bytes=-100", 206, kAll, "bytes 0-25/26"},
        RangeCase{"bytes= 2 - 3 ", 206, "cd", "bytes 2-3/26"},
        // Only one range of the set overlaps: that one is served.
        RangeCase{"bytes=0-1,30-40", 206, "ab", "bytes 0-1/26"},
        // Several ranges: the whole body.
        RangeCase{"bytes=0-1,4-5", 200, kAll, ""},
        RangeCase{"bytes=0-1, 3-4, -2", 200, kAll, ""},
        // No range at all in the set.
        RangeCase{"bytes=", 200, kAll, ""},
        RangeCase{"bytes=,", 200, kAll, ""},
        // Nothing overlaps.
        RangeCase{"bytes=26-", 416, "", "bytes */26"},
        RangeCase{"bytes=26-30", 416, "", "bytes */26"},
        RangeCase{"bytes=-0", 416, "", "bytes */26"},
        RangeCase{"bytes=30-,40-50", 416, "", "bytes */26"},
        RangeCase{"bytes=9223372036854775807-", 416, "", "bytes */26"},
        RangeCase{"bytes=30-20", 416, "", "bytes */26"},
        // Malformed.
        RangeCase{"bytes=abc", 416, "", ""},
        RangeCase{"bytes=5-1", 416, "", ""},
        RangeCase{"bytes=1", 416, "", ""},
        RangeCase{"bytes=-", 416, "", ""},
        RangeCase{"bytes=--1", 416, "", ""},
        RangeCase{"bytes=1--2", 416, "", ""},
        RangeCase{"bytes=+1-2", 416, "", ""},
        RangeCase{"bytes=0x1-2", 416, "", ""},
        RangeCase{"bytes=0-1,x", 416, "", ""},
        RangeCase{"bytes=99999999999999999999-", 416, "", ""},
        RangeCase{"bytes=0-99999999999999999999", 416, "", ""},
        RangeCase{"bytes=9223372036854775808-", 416, "", ""},
        RangeCase{"bytes=-9223372036854775808", 416, "", ""},
        RangeCase{"items=0-1", 416, "", ""},
        RangeCase{"Bytes=0-1", 416, "", ""},
        RangeCase{"0-1", 416, "", ""}));

// The caller's headers describe the body that is not being sent. Left on the 416, they would let a
// cache keep the error text as long as the content, or tie the content's tag to it.
TEST(ServeContent, RangeErrorsDropTheCachingHeadersOfTheBody) {
  Recorder rec = serve({.headers = {{"Range", "bytes=100-"}}}, {.bytes = kAlphabet, .name = "a.txt", .modTime = kModTime},
                       {{{"Etag", "\"v1\""}, {"Cache-Control", "public, max-age=31536000"}}});
  EXPECT_EQ(rec.status(), 416);
  EXPECT_FALSE(rec.sent().has("Etag"));
  EXPECT_FALSE(rec.sent().has("Cache-Control"));
  EXPECT_FALSE(rec.sent().has("Last-Modified"));
  EXPECT_EQ(rec.sentHeader("X-Content-Type-Options"), "nosniff");
}

// With no bytes there is nothing any range could overlap, so the answer is an ordinary empty 200
// and not a 416. Starts at 0, starts beyond the end and suffixes are all treated alike.
TEST(ServeContent, RangeOnEmptyContentIsIgnored) {
  for (std::string range : {"bytes=0-", "bytes=0-10", "bytes=-5", "bytes=5-"}) {
    Recorder rec = serve({.headers = {{"Range", range}}}, memory(""));
    EXPECT_EQ(rec.status(), 200) << range;
    EXPECT_EQ(rec.sentHeader("Content-Length"), "0") << range;
    EXPECT_FALSE(rec.sent().has("Content-Range")) << range;
    EXPECT_EQ(rec.body(), "") << range;
  }
}

TEST(ServeContent, WholeBodyWithLengthTypeAndAcceptRanges) {
  // The name carries a folder, which must not disturb the type taken from the extension. It serves
  // only for the type when the caller has set none.
  Recorder rec = serve({}, {.bytes = kAlphabet, .name = "x/page.html", .modTime = kModTime});
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), kAlphabet);
  EXPECT_EQ(rec.sentHeader("Content-Length"), "26");
  EXPECT_EQ(rec.sentHeader("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(rec.sentHeader("Accept-Ranges"), "bytes");
  EXPECT_EQ(rec.sentHeader("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(ServeContent, KeepsTheContentTypeTheCallerSet) {
  Recorder rec = serve({}, memory(kAlphabet, "a.html"), {{{"Content-Type", "font/woff2"}}});
  EXPECT_EQ(rec.sentHeader("Content-Type"), "font/woff2");
  // The caller's type replaces the one derived from .html; a second header line beside it would be
  // wrong even if the first value matched.
  EXPECT_EQ(rec.sent().values("Content-Type").size(), 1u);
}

TEST(ServeContent, NoLastModifiedWithoutATime) {
  EXPECT_FALSE(serve({}, memory(kAlphabet)).sent().has("Last-Modified"));
  // The epoch stands for "unknown", as a zero file time does elsewhere.
  EXPECT_FALSE(serve({}, {.bytes = kAlphabet, .modTime = 0}).sent().has("Last-Modified"));
}

// HEAD goes through the same range logic as GET, so its headers tell what GET would send: bytes 2
// to 5 are 5 - 2 + 1 = 4 bytes, announced but not written.
TEST(ServeContent, HeadSendsHeadersOnly) {
  Recorder whole = serve({.method = "HEAD"}, memory(kAlphabet));
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.sentHeader("Content-Length"), "26");
  EXPECT_EQ(whole.sentHeader("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(whole.body(), "");

  Recorder part = serve({.method = "HEAD", .headers = {{"Range", "bytes=2-5"}}}, memory(kAlphabet));
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.sentHeader("Content-Length"), "4");
  EXPECT_EQ(part.sentHeader("Content-Range"), "bytes 2-5/26");
  EXPECT_EQ(part.body(), "");
}

// The method does not switch ranges off. It matters for the preconditions, where a matching
// If-None-Match gives POST a 412 and not a 304.
TEST(ServeContent, OtherMethodsAreServedLikeGet) {
  Recorder rec = serve({.method = "POST", .headers = {{"Range", "bytes=0-2"}}}, memory(kAlphabet));
  EXPECT_EQ(rec.status(), 206);
  EXPECT_EQ(rec.body(), "abc");
}

// The status is already recorded when the write of the body fails. serveContent then simply
// returns, without a second status or an error text.
TEST(ServeContent, StopsQuietlyWhenTheClientIsGone) {
  Request req = makeRequest({});
  Recorder rec;
  rec.breakConnection();
  serveContent(req, rec, memory(kAlphabet));
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.body(), "");
}

// ---- preconditions ----------------------------------------------------------------------

struct ConditionCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and made of letters and digits.
  std::string label;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string etag;  // set by the caller before serving; "" for none
  // {} in a row means that the time is unknown, and then the date conditions are decided without
  // one.
  std::optional<std::int64_t> modTime;
  int status;
};

void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.label; }

class ConditionTest : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionTest, AnswersAsTheConditionsSay) {
  const ConditionCase& tc = GetParam();
  Preset preset;
  // An empty tag sets no header at all, which is a different case from sending an empty Etag.
  if (!tc.etag.empty()) preset.headers.emplace_back("Etag", tc.etag);
  Recorder rec = serve({.method = tc.method, .headers = tc.headers},
                       {.bytes = kAlphabet, .name = "a.js", .modTime = tc.modTime}, preset);
  EXPECT_EQ(rec.status(), tc.status);
  if (tc.status == 304 || tc.status == 412) {
    EXPECT_EQ(rec.body(), "");
  }
  // A 304 has no body, so the headers describing one are gone. The client needs one validator to
  // refresh its copy: the Etag when there is one, and Last-Modified only in its absence.
  if (tc.status == 304) {
    EXPECT_FALSE(rec.sent().has("Content-Type"));
    EXPECT_FALSE(rec.sent().has("Content-Length"));
    if (!tc.etag.empty()) {
      EXPECT_EQ(rec.sentHeader("Etag"), tc.etag);
      EXPECT_FALSE(rec.sent().has("Last-Modified"));
    } else if (tc.modTime) {
      EXPECT_EQ(rec.sentHeader("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    }
  }
  if (tc.status == 200) {
    EXPECT_EQ(rec.body(), kAlphabet);
  }
  // Each row that expects a 206 asks for bytes 0 to 2, hence the fixed text.
  if (tc.status == 206) {
    EXPECT_EQ(rec.body(), "abc");
  }
}

// One second before, at and after the content's time. HTTP dates have whole seconds, so these are
// the nearest neighbours and catch a comparison that is off by one.
const std::string kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
const std::string kSame = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
const std::vector<std::pair<std::string, std::string>> kRange = {{"Range", "bytes=0-2"}};

// Pairs the range with one condition. The condition then decides between the part (206) and the
// whole body (200), so a client with an outdated beginning does not append a piece of newer
// content.
std::vector<std::pair<std::string, std::string>> withRange(std::string name, std::string value) {
  return {{"Range", "bytes=0-2"}, {std::move(name), std::move(value)}};
}

// If-None-Match compares tags weakly, so W/"v1" equals "v1". If-Match and If-Range compare
// strongly, and a weak tag fails there even against itself. A tag condition silences its date
// partner: If-Match hides If-Unmodified-Since, and If-None-Match hides If-Modified-Since. A date
// that cannot be parsed counts as absent for If-Modified-Since, but as no match for If-Range,
// which gives the whole body. An If-Range date must equal the content's time; a later one does not
// do.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionTest,
    ::testing::Values(
        ConditionCase{"NoneMatchExact", "GET", {{"If-None-Match", "\"v1\""}}, "\"v1\"", kModTime, 304},
        ConditionCase{"NoneMatchHead", "HEAD", {{"If-None-Match", "\"v1\""}}, "\"v1\"", kModTime, 304},
        ConditionCase{"NoneMatchWeakClient", "GET", {{"If-None-Match", "W/\"v1\""}}, "\"v1\"", {}, 304},
        ConditionCase{"NoneMatchWeakServer", "GET", {{"If-None-Match", "\"v1\""}}, "W/\"v1\"", {}, 304},
        ConditionCase{"NoneMatchList", "GET", {{"If-None-Match", "\"a\", \"b\",\"v1\""}}, "\"v1\"", {}, 304},
        ConditionCase{"NoneMatchListMiss", "GET", {{"If-None-Match", "\"a\", \"b\""}}, "\"v1\"", {}, 200},
        ConditionCase{"NoneMatchStar", "GET", {{"If-None-Match", "*"}}, "\"v1\"", {}, 304},
        ConditionCase{"NoneMatchStarNoTag", "GET", {{"If-None-Match", "*"}}, "", {}, 304},
        ConditionCase{"NoneMatchOther", "GET", {{"If-None-Match", "\"v2\""}}, "\"v1\"", {}, 200},
        ConditionCase{"NoneMatchUnquoted", "GET", {{"If-None-Match", "v1"}}, "\"v1\"", {}, 200},
        ConditionCase{"NoneMatchNoServerTag", "GET", {{"If-None-Match", "\"v1\""}}, "", {}, 200},
        ConditionCase{"NoneMatchPost", "POST", {{"If-None-Match", "\"v1\""}}, "\"v1\"", {}, 412},
        // If-None-Match present: If-Modified-Since is not looked at.
        ConditionCase{"NoneMatchMissBeatsModifiedSince", "GET",
                      {{"If-None-Match", "\"v2\""}, {"If-Modified-Since", kAfter}}, "\"v1\"", kModTime, 200},
        ConditionCase{"ModifiedSinceSame", "GET", {{"If-Modified-Since", kSame}}, "", kModTime, 304},
        ConditionCase{"ModifiedSinceAfter", "GET", {{"If-Modified-Since", kAfter}}, "", kModTime, 304},
        ConditionCase{"ModifiedSinceWithTag", "GET", {{"If-Modified-Since", kAfter}}, "\"v1\"", kModTime, 304},
        ConditionCase{"ModifiedSinceBefore", "GET", {{"If-Modified-Since", kBefore}}, "", kModTime, 200},
        ConditionCase{"ModifiedSinceAsctime", "GET", {{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, "",
                      kModTime, 304},
        ConditionCase{"ModifiedSinceRfc850", "GET", {{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, "",
                      kModTime, 304},
        ConditionCase{"ModifiedSinceGarbage", "GET", {{"If-Modified-Since", "yesterday"}}, "", kModTime, 200},
        ConditionCase{"ModifiedSinceNoTime", "GET", {{"If-Modified-Since", kAfter}}, "", {}, 200},
        ConditionCase{"ModifiedSincePost", "POST", {{"If-Modified-Since", kAfter}}, "", kModTime, 200},
        ConditionCase{"MatchExact", "GET", {{"If-Match", "\"v1\""}}, "\"v1\"", {}, 200},
        ConditionCase{"MatchList", "GET", {{"If-Match", "\"v0\", \"v1\""}}, "\"v1\"", {}, 200},
        ConditionCase{"MatchStar", "GET", {{"If-Match", "*"}}, "\"v1\"", {}, 200},
        ConditionCase{"MatchOther", "GET", {{"If-Match", "\"v2\""}}, "\"v1\"", {}, 412},
        ConditionCase{"MatchWeakIsNotStrong", "GET", {{"If-Match", "W/\"v1\""}}, "W/\"v1\"", {}, 412},
        ConditionCase{"MatchNoServerTag", "GET", {{"If-Match", "\"v1\""}}, "", {}, 412},
        ConditionCase{"UnmodifiedSinceBefore", "GET", {{"If-Unmodified-Since", kBefore}}, "", kModTime, 412},
        ConditionCase{"UnmodifiedSinceSame", "GET", {{"If-Unmodified-Since", kSame}}, "", kModTime, 200},
        ConditionCase{"UnmodifiedSinceIgnoredWithMatch", "GET",
                      {{"If-Match", "\"v1\""}, {"If-Unmodified-Since", kBefore}}, "\"v1\"", kModTime, 200},
        // If-Match is checked before If-None-Match.
        ConditionCase{"MatchFailsBeforeNoneMatch", "GET", {{"If-Match", "\"v2\""}, {"If-None-Match", "\"v1\""}},
                      "\"v1\"", {}, 412},
        ConditionCase{"RangeWithoutIfRange", "GET", kRange, "\"v1\"", kModTime, 206},
        ConditionCase{"IfRangeCurrentTag", "GET", withRange("If-Range", "\"v1\""), "\"v1\"", kModTime, 206},
        ConditionCase{"IfRangeStaleTag", "GET", withRange("If-Range", "\"v0\""), "\"v1\"", kModTime, 200},
        ConditionCase{"IfRangeWeakTag", "GET", withRange("If-Range", "W/\"v1\""), "W/\"v1\"", kModTime, 200},
        ConditionCase{"IfRangeSameDate", "GET", withRange("If-Range", kSame), "", kModTime, 206},
        ConditionCase{"IfRangeOtherDate", "GET", withRange("If-Range", kAfter), "", kModTime, 200},
        ConditionCase{"IfRangeDateWithoutTime", "GET", withRange("If-Range", kSame), "", {}, 200},
        ConditionCase{"IfRangeGarbage", "GET", withRange("If-Range", "whenever"), "\"v1\"", kModTime, 200}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return info.param.label; });

// ---- files --------------------------------------------------------------------------------

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    // A writable array, because mkstemp puts the generated name in place of the X characters. The
    // path is copied afterwards, when it holds the real name.
    char path[] = "/tmp/vimbrel-content-XXXXXX";
    fd_ = ::mkstemp(path);
    EXPECT_GE(fd_, 0);
    path_ = path;
    // The write leaves the descriptor's position at the end of the file, so content comes out
    // right only when it is read from a given offset and not from the current position.
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Multiplying by 7 alone would repeat every 26 bytes, so the second term shifts the letters by one
// after each 251. At 251 that gives (1757 + 1) % 26 = 16, a 'q' where the first term alone gives
// 'p'. The sequence comes round after 26 * 251 = 6526 bytes, which does not divide a 64 KiB block,
// so a block read from the wrong place is noticed.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(ServeContentFile, WholeFileRangesAndHead) {
  const std::string bytes = pattern(200 * 1024);  // beyond one copy buffer
  TempFile file(bytes);
  // One Content serves all four requests below, so serving must neither close the descriptor nor
  // depend on where an earlier request left it. The upper-case extension must still give the
  // Matroska type.
  Content c{.fd = file.fd(), .size = bytes.size(), .name = "movie.MKV", .modTime = kModTime};

  Recorder whole = serve({}, c);
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.sentHeader("Content-Type"), "video/x-matroska");
  EXPECT_EQ(whole.sentHeader("Content-Length"), std::to_string(bytes.size()));
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing 200 KiB twice.
  EXPECT_TRUE(whole.body() == bytes);

  Recorder middle = serve({.headers = {{"Range", "bytes=70000-140000"}}}, c);
  EXPECT_EQ(middle.status(), 206);
  EXPECT_EQ(middle.sentHeader("Content-Range"), "bytes 70000-140000/" + std::to_string(bytes.size()));
  // Both ends count: 140000 - 70000 + 1 = 70001.
  EXPECT_EQ(middle.sentHeader("Content-Length"), "70001");
  EXPECT_TRUE(middle.body() == bytes.substr(70000, 70001));

  Recorder tail = serve({.headers = {{"Range", "bytes=-10"}}}, c);
  EXPECT_EQ(tail.status(), 206);
  EXPECT_EQ(tail.body(), bytes.substr(bytes.size() - 10));

  Recorder head = serve({.method = "HEAD", .headers = {{"Range", "bytes=5-9"}}}, c);
  EXPECT_EQ(head.status(), 206);
  EXPECT_EQ(head.sentHeader("Content-Length"), "5");
  EXPECT_EQ(head.body(), "");
}

TEST(ServeContentFile, NeverReadsBeyondTheGivenSize) {
  const std::string bytes = pattern(100);
  TempFile file(bytes);
  // The file has 100 bytes, but size says 50 and size decides. A file that is still growing is
  // thus served at the length announced in the headers.
  Content c{.fd = file.fd(), .size = 50, .name = "part.bin"};

  Recorder whole = serve({}, c);
  EXPECT_EQ(whole.sentHeader("Content-Length"), "50");
  EXPECT_EQ(whole.body(), bytes.substr(0, 50));

  Recorder end = serve({.headers = {{"Range", "bytes=40-99"}}}, c);
  EXPECT_EQ(end.status(), 206);
  // The requested end of 99 is cut to 49, the last byte within the size, and that leaves 10 bytes.
  EXPECT_EQ(end.sentHeader("Content-Range"), "bytes 40-49/50");
  EXPECT_EQ(end.body(), bytes.substr(40, 10));

  // Byte 50 exists in the file but lies outside the size, so it overlaps nothing.
  EXPECT_EQ(serve({.headers = {{"Range", "bytes=50-"}}}, c).status(), 416);
}

TEST(ServeContentFile, WritesThroughTheWritersSendFile) {
  // Notes the arguments and then lets the base class do the sending, so the calls and the
  // resulting body can both be checked.
  struct Counting : Recorder {
    Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
      calls.emplace_back(offset, length);
      return Recorder::sendFile(fd, offset, length);
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  };
  const std::string bytes = pattern(1000);
  TempFile file(bytes);
  Request req = makeRequest({.headers = {{"Range", "bytes=100-199"}}});
  Counting rec;
  serveContent(req, rec, {.fd = file.fd(), .size = bytes.size()});
  // One call for the whole part: a writer with its own sendFile, such as one that limits the rate,
  // gets the complete range and decides itself how to split it.
  ASSERT_EQ(rec.calls.size(), 1u);
  // Offset 100, and length 199 - 100 + 1 = 100. The second number is a length, not the end of the
  // range.
  EXPECT_EQ(rec.calls[0], std::make_pair(std::uint64_t{100}, std::uint64_t{100}));
  EXPECT_EQ(rec.body(), bytes.substr(100, 100));
  EXPECT_EQ(rec.sentHeader("Content-Type"), "application/octet-stream");
}

// ---- types and dates ---------------------------------------------------------------------

TEST(ContentType, ByExtension) {
  // The text after the last dot of the last path segment decides, without regard to case. So
  // archive.tar.gz is looked up as gz, and the dot in dir.html/file does not count. A missing,
  // empty, unknown or overlong extension falls back to application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/b/page.HTM", "text/html; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"site.webmanifest", "application/manifest+json"},
      {"logo.svg", "image/svg+xml"},
      {"p.png", "image/png"},
      {"p.jpg", "image/jpeg"},
      {"p.JPEG", "image/jpeg"},
      {"p.gif", "image/gif"},
      {"p.webp", "image/webp"},
      {"p.avif", "image/avif"},
      {"favicon.ico", "image/x-icon"},
      {"fonts/inter.woff2", "font/woff2"},
      {"f.woff", "font/woff"},
      {"f.ttf", "font/ttf"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"m.wasm", "application/wasm"},
      {"doc.pdf", "application/pdf"},
      {"v.mp4", "video/mp4"},
      {"v.m4v", "video/x-m4v"},
      {"v.mkv", "video/x-matroska"},
      {"v.webm", "video/webm"},
      {"v.mov", "video/quicktime"},
      {"v.avi", "video/x-msvideo"},
      {"seg.ts", "video/mp2t"},
      {"list.m3u8", "application/vnd.apple.mpegurl"},
      {"sub.vtt", "text/vtt; charset=utf-8"},
      {"sub.srt", "application/x-subrip"},
      {"a.mp3", "audio/mpeg"},
      {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/aac"},
      {"a.flac", "audio/flac"},
      {"a.ogg", "audio/ogg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.html/file", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"x.averyveryverylongextension", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(contentTypeFor(name), type) << name;
}

TEST(HttpDate, FormatsLikeGmtime) {
  // Runs from the start of 1900 to the start of 2100, so times before 1970 are negative. The step
  // of 37 days, 1 hour and 7 seconds keeps changing the weekday, the day of the month and the
  // clock time.
  for (std::int64_t t = -2208988800; t < 4102444800; t += 86400 * 37 + 3607) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_NE(::gmtime_r(&tt, &tm), nullptr);
    char want[64];
    // The C library serves as the independent reference. Its day and month names are the English
    // ones in the "C" locale, which a program has until it calls setlocale.
    std::strftime(want, sizeof want, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    ASSERT_EQ(httpDate(t), want) << t;
    // The way back as well: parsing the reference text must return the very second it was made
    // from.
    ASSERT_EQ(parseHttpDate(want), t) << want;
  }
}

// Years 1 to 9999 are the range that fits four digits. One second outside on either side gives an
// empty string, and the extreme integers must do the same without overflowing on the way.
TEST(HttpDate, Limits) {
  EXPECT_EQ(httpDate(-62135596800), "Mon, 01 Jan 0001 00:00:00 GMT");
  EXPECT_EQ(httpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(httpDate(253402300800), "");
  EXPECT_EQ(httpDate(-62135596801), "");
  EXPECT_EQ(httpDate(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(httpDate(std::numeric_limits<std::int64_t>::min()), "");
}

TEST(HttpDate, ParsesTheThreeFormsAndRefusesTheRest) {
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kModTime);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), kModTime);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), kModTime);
  // The asctime form pads the day to two columns, so both a padded 6 and a 16 must parse. The 16th
  // is ten days later.
  EXPECT_EQ(parseHttpDate("Sun Nov 16 08:49:37 1994"), kModTime + 10 * 86400);
  EXPECT_EQ(parseHttpDate("Thursday, 01-Jan-70 00:00:00 GMT"), 0);
  // Two-digit years are placed in a century: 70 is read as 1970 above, 68 as 2068 here.
  EXPECT_EQ(parseHttpDate("Friday, 01-Jan-68 00:00:00 GMT"), parseHttpDate("Sun, 01 Jan 2068 00:00:00 GMT"));
  // 2000 is a leap year because it divides by 400. 1900 is not, so its 29 February is among the
  // refused dates below.
  EXPECT_EQ(parseHttpDate("Tue, 29 Feb 2000 00:00:00 GMT"), 951782400);
  // The weekday's spelling is checked, its agreement with the date is not.
  EXPECT_EQ(parseHttpDate("Mon, 06 Nov 1994 08:49:37 GMT"), kModTime);
  // Near misses, mostly one change away from a valid form: a missing or different zone, a trailing
  // space, an unpadded day, days that do not exist, values just over the limit, and the weekday
  // style of one form with the date of another. A leap second written as :60 is refused as well.
  for (std::string_view bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
                               "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 6 Nov 1994 08:49:37 GMT",
                               "Sun, 31 Nov 1994 08:49:37 GMT", "Mon, 29 Feb 1900 00:00:00 GMT",
                               "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
                               "Sun, 06 Nov 1994 08:49:60 GMT", "Sun, 00 Nov 1994 08:49:37 GMT",
                               "Xyz, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nox 1994 08:49:37 GMT",
                               "Sunday, 06 Nov 1994 08:49:37 GMT", "Sun, 06-Nov-94 08:49:37 GMT",
                               "Sun Nov 6 08:49:37 1994", "Sun Nov  6 08:49:37 94", "1994-11-06T08:49:37Z"}) {
    // The refusal must be an empty optional, since 0 is a valid result: it is what the first
    // second of 1970 parses to.
    EXPECT_EQ(parseHttpDate(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace vimbrel::http
