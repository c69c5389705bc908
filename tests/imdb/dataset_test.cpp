#include "imdb/dataset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imdb/datasets.h"
#include "support/fake_service.h"

namespace vimbrel::imdb {
namespace {

using testdata::gzip;
using testing::FakeService;
using Rows = std::vector<std::vector<std::string>>;

// Feeds `compressed` in pieces of `piece` bytes (0: all at once) and finishes.
struct Read {
  Rows rows;
  Result<void> result;
};
Read readAll(std::string_view compressed, std::size_t piece = 0) {
  Read out;
  GzipLines lines([&](Fields f) { out.rows.emplace_back(f.begin(), f.end()); });
  if (piece == 0) piece = std::max<std::size_t>(compressed.size(), 1);
  for (std::size_t at = 0; at < compressed.size(); at += piece) {
    out.result = lines.feed(compressed.substr(at, piece));
    if (!out.result) return out;
  }
  out.result = lines.finish();
  return out;
}

TEST(GzipLines, SplitsLinesAndFieldsWhateverThePieces) {
  struct Case {
    const char* name;
    std::string compressed;
    Rows want;
  } cases[] = {
      {"header skipped, tabs split", gzip("a\tb\nt1\t7.5\t10\nt2\t\\N\t3\n"), {{"t1", "7.5", "10"}, {"t2", "\\N", "3"}}},
      {"carriage returns dropped", gzip("h\r\nt1\t8\r\nt2\t9\r\n"), {{"t1", "8"}, {"t2", "9"}}},
      {"last line without a line feed", gzip("h\nt1\t8\nt2\t9"), {{"t1", "8"}, {"t2", "9"}}},
      {"empty fields and an empty line", gzip("h\n\t\t\n\nx\n"), {{"", "", ""}, {""}, {"x"}}},
      {"only the header", gzip("tconst\taverageRating\n"), {}},
      {"an empty file", gzip(""), {}},
      {"members in a row, as gunzip reads them", gzip("h\nt1\t1\n") + gzip("t2\t2\n") + gzip("t3\t3"),
       {{"t1", "1"}, {"t2", "2"}, {"t3", "3"}}},
      {"a line split across members", gzip("h\nt1\t") + gzip("5\n"), {{"t1", "5"}}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
      Read r = readAll(c.compressed, piece);
      ASSERT_TRUE(r.result) << r.result.error().message();
      EXPECT_EQ(r.rows, c.want);
    }
  }
}

TEST(GzipLines, RefusesBadGzipAndOverlongLines) {
  std::string good = gzip("h\n" + std::string(5000, 'x') + "\nt1\t8\n");
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  std::string badChecksum = good;
  badChecksum[badChecksum.size() - 6] ^= 0x01;  // the CRC-32 of the trailer
  std::string exact = "h\n" + std::string(maxLine, 'a') + "\nt1\n";
  std::string over = "h\n" + std::string(maxLine + 1, 'a') + "\nt1\n";
  std::string overAtEnd = "h\n" + std::string(maxLine + 1, 'a');
  struct Case {
    const char* name;
    std::string compressed;
    std::string error;  // "" for a read that succeeds
  } cases[] = {
      {"cut in the middle", good.substr(0, good.size() / 2), "gzip: the compressed data ends early"},
      {"cut before the trailer", good.substr(0, good.size() - 4), "gzip: the compressed data ends early"},
      {"no bytes at all", "", "gzip: the compressed data ends early"},
      {"plain text", "tconst\taverageRating\n", "gzip: incorrect header check"},
      {"a damaged block", corrupt, "gzip:"},
      {"a wrong checksum", badChecksum, "gzip: incorrect data check"},
      {"garbage after the last member", good + "not gzip", "gzip: incorrect header check"},
      {"a line of exactly the limit", gzip(exact), ""},
      {"a line over the limit", gzip(over), "imdb dataset: a line is longer than 1048576 bytes"},
      {"a last line over the limit", gzip(overAtEnd), "imdb dataset: a line is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
      Read r = readAll(c.compressed, piece);
      if (c.error.empty()) {
        EXPECT_TRUE(r.result) << r.result.error().message();
        continue;
      }
      ASSERT_FALSE(r.result);
      EXPECT_TRUE(r.result.error().message().starts_with(c.error)) << r.result.error().message();
    }
  }
}

TEST(GzipLines, AFailedReadStaysFailed) {
  std::vector<std::string> seen;
  GzipLines lines([&](Fields f) { seen.emplace_back(f[0]); });
  ASSERT_FALSE(lines.feed("plain"));
  EXPECT_FALSE(lines.feed(gzip("h\nt1\n")));
  EXPECT_FALSE(lines.finish());
  EXPECT_TRUE(seen.empty());
}

TEST(ShownAddress, KeepsSchemeHostAndPathOnly) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://datasets.imdbws.com/title.ratings.tsv.gz", "https://datasets.imdbws.com/title.ratings.tsv.gz"},
      {"http://user:secret@127.0.0.1:8080/d/title.basics.tsv.gz?token=k#x", "http://127.0.0.1:8080/d/title.basics.tsv.gz"},
      {"https://mirror.example:8443", "https://mirror.example:8443"},
      {"https://a@b@host/x", "https://host/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownAddress(c.url), c.want) << c.url;
}

TEST(Each, ReadsTheFileWithItsUserAgent) {
  auto fake = FakeService::start();
  ASSERT_TRUE(fake);
  fake->on("/title.ratings.tsv.gz", {.contentType = "application/gzip", .body = gzip("h\nt1\t8.1\t30\nt2\t6\t2\n")});
  Rows rows;
  auto r = each(fake->base() + "/title.ratings.tsv.gz", [&](Fields f) { rows.emplace_back(f.begin(), f.end()); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(rows, (Rows{{"t1", "8.1", "30"}, {"t2", "6", "2"}}));
  auto log = fake->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers["user-agent"], "Vimbrel");
}

TEST(Each, Refusals) {
  auto fake = FakeService::start();
  ASSERT_TRUE(fake);
  std::string good = gzip("h\nt1\t8\n");
  fake->on("/gone", {.status = 404, .contentType = "text/html", .body = "<html>not here</html>"});
  // A refusal whose page is not gzip still reads as its status, not as bad gzip.
  fake->on("/busy", {.status = 503, .contentType = "text/html", .body = std::string(20000, 'x')});
  fake->on("/cut", {.contentType = "application/gzip", .body = good.substr(0, good.size() - 3)});
  fake->on("/plain", {.contentType = "text/tab-separated-values", .body = "h\nt1\t8\n"});
  fake->on("/slow", {.body = good, .delay = std::chrono::milliseconds(3000)});
  const std::string base = fake->base();
  const std::string shown = "http://" + base.substr(7);
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {base + "/gone", shown + "/gone: 404 Not Found"},
      {"http://someone:pw@" + base.substr(7) + "/gone?k=1", shown + "/gone: 404 Not Found"},
      {base + "/busy", shown + "/busy: 503 Service Unavailable"},
      {base + "/cut", "gzip: the compressed data ends early"},
      {base + "/plain", "gzip: incorrect header check"},
      {base + "/slow", "Timeout was reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    int calls = 0;
    auto r = each(c.url, [&](Fields) { ++calls; }, {.timeout = std::chrono::milliseconds(800)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(r.error().message().find("someone"), std::string::npos);
    EXPECT_EQ(r.error().message().find("pw"), std::string::npos);
  }
}

TEST(Each, StopEndsATransferUnderWay) {
  std::string plain = "h\n";
  for (int i = 0; i < 300'000; ++i) plain += "tt" + std::to_string(i) + "\t5\t1\n";
  auto fake = FakeService::start();
  ASSERT_TRUE(fake);
  fake->on("/big", {.body = gzip(plain, 1)});
  std::atomic<bool> stop{false};
  int lines = 0;
  auto r = each(fake->base() + "/big", [&](Fields) {
    ++lines;
    stop.store(true);
  }, {.stop = &stop});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "stopped");
  EXPECT_LT(lines, 300'000);
}

// Far more data than any buffer of the reader, in one answer: every line arrives once, in
// order, however the transfer and the decompressor cut the bytes.
TEST(Each, ALargeFileArrivesWhole) {
  constexpr int n = 400'000;
  std::string plain = "tconst\taverageRating\tnumVotes\n";
  for (int i = 0; i < n; ++i) plain += "tt" + std::to_string(1000000 + i) + "\t" + std::to_string(1 + i % 10) + ".5\t" + std::to_string(i) + "\n";
  auto fake = FakeService::start();
  ASSERT_TRUE(fake);
  fake->on("/title.ratings.tsv.gz", {.body = gzip(plain, 1)});
  int count = 0;
  bool inOrder = true;
  std::int64_t votes = 0;
  auto r = each(fake->base() + "/title.ratings.tsv.gz", [&](Fields f) {
    if (f.size() != 3 || f[0] != "tt" + std::to_string(1000000 + count)) inOrder = false;
    votes += std::stoll(std::string(f[2]));
    ++count;
  });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(count, n);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(votes, std::int64_t{n} * (n - 1) / 2);
}

}  // namespace
}  // namespace vimbrel::imdb
