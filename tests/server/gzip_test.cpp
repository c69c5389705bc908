/*
 * Runs small handlers behind the gzip wrapper, then inflates what came out with zlib and compares
 * it with what the handler wrote. The wrapper decides once, when the status goes out through a
 * first write, a flush or an explicit status, so handlers here set their headers before that
 * unless being late is the point. Recorders stand in for the connection and show the headers, the
 * body and which write call was used. Other tests cover the piecewise compressor, answers with a
 * ready gzip form, and the pool that compressors return to. The final ones use real sockets,
 * including a parked request.
 */
#include "server/front/gzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "http/server.h"
#include "http/wake.h"
#include "server/answers.h"
#include "server/front/wrappers_testing.h"
#include "support/client.h"
#include "support/eventually.h"
#include "support/http_testing.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace vimbrel::server {
namespace {

using testing::RequestSpec;

// The bytes a gzip stream holds; fails the test when it is not one whole stream.
std::string gunzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The field is not const in zlib's interface, but inflate only reads its input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  // Runs while zlib makes progress. A whole stream ends with Z_STREAM_END; one that is cut short,
  // or empty input, ends with Z_BUF_ERROR and fails the check below.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // The part of the buffer that was filled is its size less what zlib left free.
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  EXPECT_EQ(rc, Z_STREAM_END) << "not a complete gzip stream";
  // Inflate stops at the end of the first gzip member, so two members in a row would leave bytes
  // over and fail here.
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&z);
  return out;
}

// What a stream gives so far, for a stream that is not finished yet.
std::string gunzipPrefix(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  // One call with room for 1 MiB, enough for the short streams it is used on; the string is then
  // cut to what was written.
  std::string out(1 << 20, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The result is not checked, since a stream without its trailer cannot end with Z_STREAM_END.
  inflate(&z, Z_SYNC_FLUSH);
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// gzip stands between two other codings and carries a q value, so the header has to be parsed as a
// list and not compared whole. Extra headers go after it.
RequestSpec gzipGet(std::string target = "/api/library", std::vector<std::pair<std::string, std::string>> more = {}) {
  RequestSpec spec{.target = std::move(target), .headers = {{"Accept-Encoding", "deflate, gzip;q=1.0, br"}}};
  for (auto& h : more) spec.headers.push_back(std::move(h));
  return spec;
}

// 10 + 2000 + 7 + 1 = 2018 bytes, mostly spaces, so the compressed form is sure to be shorter.
const std::string kJson = R"({"items":[)" + std::string(2000, ' ') + R"(1,2,3]})" + "\n";

// A handler that answers like the JSON helpers: type, tag, length, body.
http::Handler jsonAnswer(std::string etag) {
  return [etag](http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/json");
    w.header().set("Etag", etag);
    // This is the length of the plain body. It is wrong once the body is compressed, so the
    // wrapper has to remove it then and keep it otherwise.
    w.header().set("Content-Length", std::to_string(kJson.size()));
    (void)w.write(kJson);
  };
}

TEST(Gzip, JsonAnswerIsCompressedWithVaryAndAWeakTag) {
  auto rec = testing::run(withGzip(jsonAnswer("\"abc\"")), gzipGet());
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sentHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(rec.sentHeader("Vary"), "Accept-Encoding");
  EXPECT_FALSE(rec.sent().has("Content-Length"));
  // The compressed bytes differ from the plain ones, so the strong tag has to become a weak one.
  EXPECT_EQ(rec.sentHeader("Etag"), "W/\"abc\"");
  EXPECT_LT(rec.body().size(), kJson.size());
  EXPECT_EQ(gunzip(rec.body()), kJson);

  // A tag that is already weak stays as it is, with no second "W/" in front.
  auto weak = testing::run(withGzip(jsonAnswer("W/\"abc\"")), gzipGet());
  EXPECT_EQ(weak.sentHeader("Etag"), "W/\"abc\"");
  EXPECT_EQ(gunzip(weak.body()), kJson);
}

TEST(Gzip, PiecesCompressedSideBySideMakeOneStream) {
  // Text that compresses, and noise that does not, across the piece boundaries.
  std::string mixed;
  // A fixed seed gives the same bytes on each run. The unsigned product wraps at 32 bits, and the
  // top 8 bits are used as the noise byte.
  std::uint32_t x = 12345;
  while (mixed.size() < 3'000'000) {
    mixed += R"({"id":"abc","title":"A film","year":1999},)";
    x = x * 1664525 + 1013904223;
    mixed.push_back(static_cast<char>(x >> 24));
  }
  // 262,143 and 262,145 lie on either side of 256 KiB. The others are an empty body, a single
  // byte, an odd size over several pieces and the whole text.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256 * 1024 - 1}, std::size_t{256 * 1024 + 1},
                           std::size_t{1'000'003}, mixed.size()}) {
    std::string data = mixed.substr(0, size);
    std::string z = gzipInPieces(data);
    // Even no input must give a stream, since an empty gzip stream still has a header and a
    // trailer.
    ASSERT_FALSE(z.empty()) << size;
    // The helper rejects bytes after the first member, so the pieces must be joined inside one
    // stream and not merely laid end to end.
    EXPECT_EQ(gunzip(z), data) << size;
  }
  EXPECT_LT(gzipInPieces(mixed).size(), mixed.size() / 2);
}

// A kept answer of fixed bytes and a gzip form made ahead.
struct FixedAnswer final : KeptAnswer {
  // The views and the reference returned below point into these strings, so they are filled before
  // the answer is used and left alone afterwards.
  std::string bytes, tag, zipped;
  std::string_view keptBytes() const override { return bytes; }
  std::string_view keptTag() const override { return tag; }
  const std::string& gzipped() const override { return zipped; }
};

TEST(Gzip, AKeptGzipFormPassesThroughTheWrapper) {
  const std::string zipped = gzipInPieces(kJson);
  const std::string tag = answerTag(kJson);
  auto kept = std::make_shared<FixedAnswer>();
  kept->bytes = kJson;
  kept->tag = tag;
  kept->zipped = zipped;
  // The handler captures `kept` by reference and is run four times below, so one kept answer
  // serves gzip, 304 and plain requests alike.
  auto h = withGzip([&](http::Request& r, http::ResponseWriter& w) { writeKept(w, r, kept); });
  auto rec = testing::run(h, gzipGet());
  EXPECT_EQ(rec.status(), 200);
  EXPECT_EQ(rec.sentHeader("Content-Encoding"), "gzip");
  // The tag of the plain bytes in its weak form, the same one a client gets when the wrapper
  // compresses for itself.
  EXPECT_EQ(rec.sentHeader("Etag"), "W/" + tag);
  auto vary = rec.sent().values("Vary");
  ASSERT_EQ(vary.size(), 2u);
  EXPECT_EQ(vary[0], "X-Vimbrel-Profile");
  EXPECT_EQ(vary[1], "Accept-Encoding");
  EXPECT_EQ(rec.body(), zipped);  // sent as kept, not compressed twice
  EXPECT_EQ(gunzip(rec.body()), kJson);

  // The client sends back the weak tag it was given; it must match the strong one that is kept, or
  // no gzip client would get a 304.
  auto again = testing::run(h, gzipGet("/api/library", {{"If-None-Match", "W/" + tag}}));
  EXPECT_EQ(again.status(), 304);
  EXPECT_EQ(again.body(), "");

  // Without gzip, or asking for a range, the plain bytes.
  auto plain = testing::run(h, RequestSpec{.target = "/api/library"});
  EXPECT_EQ(plain.sentHeader("Content-Encoding"), "");
  EXPECT_EQ(plain.sentHeader("Etag"), tag);
  EXPECT_EQ(plain.body(), kJson);
  // The range itself is not served: the whole plain body comes back. Asking for one only rules out
  // compression.
  auto ranged = testing::run(h, gzipGet("/api/library", {{"Range", "bytes=0-10"}}));
  EXPECT_EQ(ranged.body(), kJson);
}

TEST(Gzip, VaryIsAddedAfterTheValuesAlreadyThere) {
  auto rec = testing::run(withGzip([](http::Request& r, http::ResponseWriter& w) { writeEncodedTagged(w, r, kJson); }),
                          gzipGet());
  // Two separate fields in this order: the handler's value must not be overwritten by the
  // wrapper's.
  auto vary = rec.sent().values("Vary");
  ASSERT_EQ(vary.size(), 2u);
  EXPECT_EQ(vary[0], "X-Vimbrel-Profile");
  EXPECT_EQ(vary[1], "Accept-Encoding");
  EXPECT_EQ(gunzip(rec.body()), kJson);
}

// Media and requests that cannot take gzip never meet the wrapper: no Vary, the length kept.
TEST(Gzip, RequestsThatAreNotConsidered) {
  // Each request rules out compression by one trait: a range, the method, a media path, or an
  // Accept-Encoding that is missing or lacks gzip. The handler is the compressible one from above,
  // so the request alone makes the difference.
  struct Case {
    std::string name;
    RequestSpec spec;
  };
  std::vector<Case> cases = {
      {"range", gzipGet("/api/library", {{"Range", "bytes=0-10"}})},
      {"head",
       [] {
         auto s = gzipGet();
         s.method = "HEAD";
         return s;
       }()},
      {"hls", gzipGet("/api/media/abc/hls/index.m3u8")},
      {"hls segment", gzipGet("/api/media/abc/hls/seg3.ts")},
      {"stream", gzipGet("/api/media/abc/stream")},
      {"file", gzipGet("/api/media/abc/file")},
      {"no Accept-Encoding", RequestSpec{.target = "/api/library"}},
      {"other codings", RequestSpec{.target = "/api/library", .headers = {{"Accept-Encoding", "br, deflate"}}}},
  };
  for (const auto& c : cases) {
    auto rec = testing::run(withGzip(jsonAnswer("\"abc\"")), c.spec);
    EXPECT_FALSE(rec.sent().has("Content-Encoding")) << c.name;
    EXPECT_FALSE(rec.sent().has("Vary")) << c.name;
    EXPECT_EQ(rec.sentHeader("Content-Length"), std::to_string(kJson.size())) << c.name;
    EXPECT_EQ(rec.sentHeader("Etag"), "\"abc\"") << c.name;
    // Holds for HEAD as well, since the recorder keeps whatever the handler writes.
    EXPECT_EQ(rec.body(), kJson) << c.name;
  }
}

// Answers that are considered but not compressed keep their body and length, and still
// tell caches that the answer depends on Accept-Encoding.
TEST(Gzip, AnswersThatAreNotCompressedStillVary) {
  struct Case {
    std::string name;
    std::function<void(http::ResponseWriter&)> answer;
    int status;
    std::string body;
    std::string length;  // the Content-Length the answer keeps, "" for none
  };
  // Sets the type first and then runs the rest, so the type is known by the time the wrapper
  // decides.
  auto typed = [](std::string type, std::function<void(http::ResponseWriter&)> more) {
    return [type, more](http::ResponseWriter& w) {
      w.header().set("Content-Type", type);
      more(w);
    };
  };
  std::vector<Case> cases = {
      {"304",
       [](http::ResponseWriter& w) {
         w.header().set("Etag", "\"abc\"");
         w.writeHeader(304);
       },
       304, "", ""},
      {"404", [](http::ResponseWriter& w) { http::writeNotFound(w); }, 404, "404 page not found\n", ""},
      {"event stream", typed("text/event-stream", [](http::ResponseWriter& w) { (void)w.write("data: 1\n\n"); }), 200,
       "data: 1\n\n", ""},
      {"already encoded",
       typed("application/json",
             [](http::ResponseWriter& w) {
               // The body is encoded already, and a second coding on top would contradict this
               // header.
               w.header().set("Content-Encoding", "br");
               w.header().set("Content-Length", "3");
               (void)w.write("abc");
             }),
       200, "abc", "3"},
      {"partial",
       typed("text/plain",
             [](http::ResponseWriter& w) {
               // Offsets in a range refer to the plain bytes, so a part must go out as it is.
               w.header().set("Content-Range", "bytes 0-2/10");
               w.writeHeader(206);
               (void)w.write("abc");
             }),
       206, "abc", ""},
      {"a 200 with a range",
       typed("text/plain",
             [](http::ResponseWriter& w) {
               // With status 200 the range header alone has to prevent compression.
               w.header().set("Content-Range", "bytes 0-2/3");
               (void)w.write("abc");
             }),
       200, "abc", ""},
      {"video",
       typed("video/mp4",
             [](http::ResponseWriter& w) {
               w.header().set("Content-Length", "3");
               (void)w.write("abc");
             }),
       200, "abc", "3"},
      {"no type", [](http::ResponseWriter& w) { (void)w.write("abc"); }, 200, "abc", ""},
      {"type set after the first write",
       [](http::ResponseWriter& w) {
         (void)w.write("a");
         // Too late: the write before it has sent the headers and settled the answer as plain, and
         // switching halfway would mix plain and compressed bytes.
         w.header().set("Content-Type", "application/json");
         (void)w.write("bc");
       },
       200, "abc", ""},
      {"type set after the status",
       [](http::ResponseWriter& w) {
         // Sending the status settles the answer too, even with no body written yet.
         w.writeHeader(200);
         w.header().set("Content-Type", "application/json");
         (void)w.write("abc");
       },
       200, "abc", ""},
  };
  for (const auto& c : cases) {
    auto rec = testing::run(withGzip([&](http::Request&, http::ResponseWriter& w) { c.answer(w); }), gzipGet());
    EXPECT_EQ(rec.status(), c.status) << c.name;
    // Comparing the whole list also catches a second Vary field.
    EXPECT_EQ(rec.sent().values("Vary"), std::vector<std::string_view>{"Accept-Encoding"}) << c.name;
    // Not a check for absence, since one case carries "br" of its own.
    EXPECT_NE(rec.sentHeader("Content-Encoding"), "gzip") << c.name;
    EXPECT_EQ(rec.body(), c.body) << c.name;
    EXPECT_EQ(rec.sentHeader("Content-Length"), c.length) << c.name;
  }
}

TEST(Gzip, CompressibleTypes) {
  struct Case {
    const char* type;
    bool compressed;
  };
  // Case, surrounding blanks and parameters do not matter. Of the text types, event streams are
  // left out by exact name, so "text/event-streams" is still compressed; "application/json+x"
  // shows that the application names are matched whole. A bare "text" without a slash does not
  // count.
  const Case cases[] = {
      {"text/html", true},
      {"TEXT/HTML; charset=UTF-8", true},
      {"  text/css ; charset=utf-8", true},
      {"text/plain; charset=utf-8", true},
      {"text/vtt", true},
      {"text/event-stream", false},
      {"TEXT/EVENT-STREAM; charset=utf-8", false},
      {"text/event-streams", true},
      {"image/svg+xml", true},
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/javascript", true},
      {"application/manifest+json", true},
      {"application/json+x", false},
      {"application/x-mpegurl", false},
      {"image/png", false},
      {"video/mp4", false},
      {"font/woff2", false},
      {"text", false},
      {"", false},
      {";", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compressible(c.type), c.compressed) << c.type;
    // The same type goes through the wrapper too, so the function and the decision made for a real
    // answer cannot drift apart.
    auto rec = testing::run(withGzip([&](http::Request&, http::ResponseWriter& w) {
                              w.header().set("Content-Type", c.type);
                              (void)w.write(kJson);
                            }),
                            gzipGet());
    EXPECT_EQ(rec.sentHeader("Content-Encoding") == "gzip", c.compressed) << c.type;
    EXPECT_EQ(c.compressed ? gunzip(rec.body()) : rec.body(), kJson) << c.type;
  }
}

// A long-running JSON answer that flushes reaches the client piece by piece, and the
// pieces make one stream with the whole body.
TEST(Gzip, FlushedStreamDecompressesToTheWholeBody) {
  // Declared outside the handler so that the handler can look at what has already reached the
  // client while it is still answering.
  testing::Recorder rec;
  http::Request req = testing::makeRequest(gzipGet("/api/tv/inbox"));
  std::vector<std::string> seen;
  withGzip([&](http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/json");
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(w.write("{\"n\":" + std::to_string(i) + "}\n"));
      ASSERT_TRUE(w.flush());
      // Inflated right after each flush. If the flush left bytes inside the compressor, this
      // prefix would lack the latest line.
      seen.push_back(gunzipPrefix(rec.body()));
    }
  })(req, rec);
  // A failed ASSERT in the lambda leaves only the lambda, so the count is checked before elements
  // are read.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], "{\"n\":0}\n");
  EXPECT_EQ(seen[4], "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");
  // One flush reaches the real writer for each one the handler asks for; finishing the stream adds
  // none.
  EXPECT_EQ(rec.flushes(), 5);
  // The prefixes above lack the trailer; this checks that the end of the handler completes the
  // stream.
  EXPECT_EQ(gunzip(rec.body()), seen[4]);
}

// A flush before any status sends the status, so it decides, as a write would.
TEST(Gzip, FlushBeforeTheFirstWriteDecides) {
  auto rec = testing::run(withGzip([](http::Request&, http::ResponseWriter& w) {
                            // Must come before the flush, which already sends the headers.
                            w.header().set("Content-Type", "application/json");
                            (void)w.flush();
                            (void)w.write(kJson);
                          }),
                          gzipGet());
  EXPECT_EQ(rec.sentHeader("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(rec.body()), kJson);
}

TEST(Gzip, PooledCompressorGivesACorrectSecondAnswer) {
  std::string first = kJson;
  // 50,005 bytes with other content than the first body, so window data or checksums left over in
  // a reused stream would show up when inflated.
  std::string second = "[\"" + std::string(50000, 'q') + "\"]\n";
  // Takes its own copy of the body, and splits it around a flush so that the compressor is used in
  // more than one step before it goes back.
  auto answer = [](const std::string& body) {
    return withGzip([body](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", "application/json");
      (void)w.write(body.substr(0, 10));
      (void)w.flush();
      (void)w.write(body.substr(10));
    });
  };
  auto a = testing::run(answer(first), gzipGet());
  // Other tests in the same process may have filled the pool already, so the count is compared
  // with itself later and not with a fixed number.
  std::size_t idle = idleCompressorsForTesting();
  EXPECT_GE(idle, 1u);
  auto b = testing::run(answer(second), gzipGet());
  // The second answer took the stream the first gave back and returned it again.
  EXPECT_EQ(idleCompressorsForTesting(), idle);
  EXPECT_EQ(gunzip(a.body()), first);
  EXPECT_EQ(gunzip(b.body()), second);
}

// Bodies larger than the compressor's output buffer, in one write and in many.
TEST(Gzip, LargeBodies) {
  std::string big;
  // Digits from a fixed sequence compress only in part, so the output is large too and has to
  // leave the compressor in many rounds.
  std::uint32_t x = 12345;
  while (big.size() < 3'000'000) {
    x = x * 1103515245u + 12345u;
    big += std::to_string(x >> 8) + (x & 1 ? "," : "\n");
  }
  auto one = testing::run(withGzip([&](http::Request&, http::ResponseWriter& w) {
                            w.header().set("Content-Type", "text/plain");
                            ASSERT_TRUE(w.write(big));
                          }),
                          gzipGet());
  EXPECT_EQ(gunzip(one.body()), big);
  auto many = testing::run(withGzip([&](http::Request&, http::ResponseWriter& w) {
                             w.header().set("Content-Type", "text/plain");
                             // 7777 does not line up with powers of two, so writes end at varying
                             // places in any such buffer; the last piece is simply shorter.
                             for (std::size_t i = 0; i < big.size(); i += 7777)
                               ASSERT_TRUE(w.write(big.substr(i, 7777)));
                           }),
                           gzipGet());
  EXPECT_EQ(gunzip(many.body()), big);
}

// The connection's writer sends files itself; a compressed answer must go through zlib.
class FileRecorder : public testing::Recorder {
 public:
  Result<void> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    ++sendFiles;
    // After counting, the base class's own version passes the file's bytes on, so the body is
    // recorded and can be compared.
    return http::ResponseWriter::sendFile(fd, offset, length);
  }
  int sendFiles = 0;
};

TEST(Gzip, FilesGoThroughTheCompressorOnlyWhenCompressing) {
  testing::TempDir dir;
  std::string content = "<svg>" + std::string(5000, 'x') + "</svg>";
  { std::ofstream(dir / "a.svg") << content; }
  // Opened once and used for both types. The offset is given explicitly in each call, so the
  // second round does not depend on where the first one stopped.
  int fd = ::open((dir / "a.svg").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const char* type : {"image/svg+xml", "image/png"}) {
    FileRecorder rec;
    http::Request req = testing::makeRequest(gzipGet("/fonts/a.svg"));
    withGzip([&](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", type);
      // Starts after the 5 bytes of "<svg>" and takes the rest, 5011 - 5 = 5006 bytes, so an
      // ignored offset would show in the body.
      ASSERT_TRUE(w.sendFile(fd, 5, content.size() - 5));
    })(req, rec);
    bool compressed = std::string_view(type) == "image/svg+xml";
    // When compressing, the wrapper has to read the file itself, so the real writer's file call is
    // not used at all.
    EXPECT_EQ(rec.sendFiles, compressed ? 0 : 1) << type;
    EXPECT_EQ(compressed ? gunzip(rec.body()) : rec.body(), content.substr(5)) << type;
  }
  ::close(fd);
}

// Notes the owner of each shared write that reaches the real writer. An empty list after an answer
// means that its bytes arrived by plain writes.
class SharedRecorder : public testing::Recorder {
 public:
  Result<void> writeShared(std::shared_ptr<const void> owner, std::string_view bytes) override {
    owners.push_back(std::move(owner));
    // The owner now sits in the list, so null goes on in its place; the bytes are still recorded
    // as the body.
    return http::ResponseWriter::writeShared(nullptr, bytes);
  }
  std::vector<std::shared_ptr<const void>> owners;
};

// Bytes handed over with their owner reach the real writer that way (owner and all) when
// the answer is not compressed, and through the compressor when it is.
TEST(Gzip, SharedBytesGoThroughTheCompressorOnlyWhenCompressing) {
  auto kept = std::make_shared<const std::string>(kJson);
  for (const char* type : {"application/json", "image/png"}) {
    SharedRecorder rec;
    http::Request req = testing::makeRequest(gzipGet());
    withGzip([&](http::Request&, http::ResponseWriter& w) {
      w.header().set("Content-Type", type);
      ASSERT_TRUE(w.writeShared(kept, *kept));
    })(req, rec);
    const bool compressed = std::string_view(type) == "application/json";
    // Compressed bytes are new ones that the owner does not hold, so passing it along would be
    // pointless; plain bytes must arrive in a single shared write.
    EXPECT_EQ(rec.owners.size(), compressed ? 0u : 1u) << type;
    // Compares the pointer itself, so a copy of the same text would not pass. The left side keeps
    // `front` from being called on an empty list.
    EXPECT_TRUE(compressed || rec.owners.front() == kept) << type;
    EXPECT_EQ(rec.sentHeader("Content-Encoding"), compressed ? "gzip" : "") << type;
    EXPECT_EQ(compressed ? gunzip(rec.body()) : rec.body(), kJson) << type;
  }
}

// A client that went away: the handler sees the failure, and the compressor still goes
// back to the pool in a state fit for the next answer.
TEST(Gzip, ClientGoneMidAnswer) {
  testing::Recorder rec;
  http::Request req = testing::makeRequest(gzipGet());
  withGzip([&](http::Request&, http::ResponseWriter& w) {
    w.header().set("Content-Type", "application/json");
    // Succeeds while the connection is up, so the compressor is in the middle of a stream when the
    // client goes.
    ASSERT_TRUE(w.write(kJson));
    rec.breakConnection();
    // The flush has to push bytes out and so meets the broken connection; the write after it must
    // fail too and not be swallowed by the compressor.
    EXPECT_FALSE(w.flush());
    EXPECT_FALSE(w.write(kJson + kJson));
  })(req, rec);
  // A new answer on a working recorder. Leftovers from the broken stream would spoil it if the
  // compressor were not reset.
  auto next = testing::run(withGzip(jsonAnswer("\"t\"")), gzipGet());
  EXPECT_EQ(gunzip(next.body()), kJson);
}

// On the wire: no Content-Length, the chunked body is the gzip stream.
TEST(Gzip, OverTheWire) {
  // Port 0 lets the system pick a free one; the requests below ask the server for its address.
  auto l = http::Listener::bind("127.0.0.1:0");
  ASSERT_TRUE(l);
  // 200,004 bytes, with a different ending so that a body cut short at the tail is noticed.
  std::string big = std::string(200000, 'a') + "end\n";
  auto s = http::HttpServer::start(std::move(*l), withGzip([&](http::Request& r, http::ResponseWriter& w) {
                                     w.header().set("Content-Type", "application/json");
                                     // The handler states the plain length. If that header went
                                     // out with the shorter gzip body, the client would wait for
                                     // bytes that do not come.
                                     w.header().set("Content-Length",
                                                    std::to_string(r.path() == "/big" ? big.size() : kJson.size()));
                                     (void)w.write(r.path() == "/big" ? big : kJson);
                                   }));
  ASSERT_TRUE(s);
  for (const char* path : {"/small", "/big"}) {
    auto a = testing::request((*s)->address(), "GET", path, "Accept-Encoding: gzip\r\n");
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->status, 200) << path;
    EXPECT_EQ(a->headers.get("Content-Encoding"), "gzip") << path;
    EXPECT_EQ(a->headers.get("Vary"), "Accept-Encoding") << path;
    EXPECT_EQ(gunzip(a->body), std::string_view(path) == "/big" ? big : kJson) << path;
    // The same path without Accept-Encoding goes out plain and keeps its stated length.
    auto plain = testing::request((*s)->address(), "GET", path);
    ASSERT_TRUE(plain) << path;
    EXPECT_EQ(plain->headers.get("Content-Length"),
              std::to_string(std::string_view(path) == "/big" ? big.size() : kJson.size()))
        << path;
  }
  (*s)->stop();
}

// A parked answer is compressed on its rerun: the wrapper finishes nothing at the park.
TEST(Gzip, AParkedAnswerIsCompressedWholeWhenItResumes) {
  auto wake = std::make_shared<http::Wake>();
  testing::LoopbackServer s(withGzip([&](http::Request& r, http::ResponseWriter& w) {
    // The handler runs twice: the first run parks and returns with nothing written, the second one
    // answers. A wrapper that closed its stream after the first run would send an empty answer.
    if (!r.resumed()) {
      // Ten minutes is far longer than the test runs, so the answer comes from closing the wake
      // and not from the timeout.
      r.park(wake, std::chrono::minutes(10));
      return;
    }
    w.header().set("Content-Type", "application/json");
    (void)w.write(kJson);
  }));
  testing::Client c(s.addr());
  ASSERT_TRUE(c.send("GET /api/poll HTTP/1.1\r\nHost: a\r\nAccept-Encoding: gzip\r\n\r\n"));
  // Waits until the server counts the request as parked, so that the wake is closed on a request
  // that is really waiting.
  ASSERT_TRUE(testing::eventually([&] { return s.server->stats().parked == 1; }));
  wake->close();
  auto a = c.read();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->headers.get("Content-Encoding"), "gzip");
  // Exactly one, so the first run left no Vary behind for the second to add to.
  EXPECT_EQ(a->headers.values("Vary").size(), 1u);
  EXPECT_EQ(gunzip(a->body), kJson);
}

}  // namespace
}  // namespace vimbrel::server
