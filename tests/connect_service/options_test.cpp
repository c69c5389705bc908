// The command line of vimbrel-connect, as a table.
#include "connect_service/options.h"

#include <gtest/gtest.h>

namespace vimbrel::connect_service {
namespace {

// Feeds argument lists, without the program's name, to parseOptions and checks what comes back.
// Rows that must parse carry a function that looks at the resulting Options; rows that must fail
// carry a piece of the expected message. To cover a new flag, add a row to both tables.
TEST(ConnectServiceOptions, GoodCommandLines) {
  struct Row {
    std::vector<std::string> args;
    // A function rather than a whole Options, so that a row checks only the fields its flags
    // touch.
    std::function<void(const Options&)> check;
  };
  const std::vector<Row> rows = {
      {{"-data", "/srv/c"},
       [](const Options& o) {
         // Only -data is given in this row, so the values below are the defaults.
         EXPECT_EQ(o.dataDir, "/srv/c");
         EXPECT_EQ(o.addr, "127.0.0.1:8690");
         EXPECT_EQ(o.tlsAddr, "");
         EXPECT_EQ(o.window, std::chrono::seconds(300));
         EXPECT_EQ(o.life, std::chrono::days(30));
         EXPECT_EQ(o.limitRegister, 30);
         EXPECT_EQ(o.limitLookup, 120);
         EXPECT_EQ(o.limitReport, 10);
       }},
      {{"-data=/d", "-addr", ":9000"}, [](const Options& o) { EXPECT_EQ(o.addr, ":9000"); }},
      {{"--data", "/d", "--addr=127.0.0.1:0"}, [](const Options& o) { EXPECT_EQ(o.addr, "127.0.0.1:0"); }},
      {{"-data", "/d", "-tls-addr", ":443", "-cert", "c.pem", "-key", "k.pem"},
       [](const Options& o) {
         EXPECT_EQ(o.tlsAddr, ":443");
         EXPECT_EQ(o.certFile, "c.pem");
         EXPECT_EQ(o.keyFile, "k.pem");
       }},
      {{"-data", "/d", "-window", "60", "-life", "86400", "-limit-register", "5", "-limit-lookup", "7",
        "-limit-report=2"},
       [](const Options& o) {
         // Times are given as bare seconds: 60 is a minute and 86400 a day. A unit is not
         // accepted, as the row with "5s" in the next test shows.
         EXPECT_EQ(o.window, std::chrono::seconds(60));
         EXPECT_EQ(o.life, std::chrono::seconds(86400));
         EXPECT_EQ(o.limitRegister, 5);
         EXPECT_EQ(o.limitLookup, 7);
         EXPECT_EQ(o.limitReport, 2);
       }},
  };
  for (const Row& row : rows) {
    // Adds the row's arguments to a failure message, since the line number is the same for every
    // row.
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Result<Options> o = parseOptions(row.args);
    // This has to stop the test, because the next line reads the value.
    ASSERT_TRUE(o.has_value()) << o.error().message();
    row.check(*o);
  }
}

TEST(ConnectServiceOptions, BadCommandLines) {
  struct Row {
    std::vector<std::string> args;
    // Only a fragment of the message, usually the flag at fault, so the wording around it can
    // change freely.
    std::string says;
  };
  const std::vector<Row> rows = {
      {{}, "-data"},
      {{"-addr", ":1"}, "-data"},
      {{"-data"}, "needs a value"},
      {{"-data="}, "needs a value"},
      {{"-data", "/d", "-port", "1"}, "unknown flag -port"},
      {{"-data", "/d", "extra"}, "unexpected argument"},
      {{"-data", "/d", "-window", "0"}, "-window"},
      {{"-data", "/d", "-window", "-5"}, "-window"},
      {{"-data", "/d", "-window", "5s"}, "-window"},
      {{"-data", "/d", "-life", ""}, "-life"},
      {{"-data", "/d", "-limit-register", "99999999999"}, "-limit-register"},
      {{"-data", "/d", "-limit-lookup", "x"}, "-limit-lookup"},
      {{"-data", "/d", "-tls-addr", ":443"}, "-cert and -key"},
      {{"-data", "/d", "-tls-addr", ":443", "-cert", "c.pem"}, "-cert and -key"},
      {{"-data", "/d", "-cert", "c.pem", "-key", "k.pem"}, "-tls-addr"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Result<Options> o = parseOptions(row.args);
    // The error may be read only when there is no value, so this must be an ASSERT.
    ASSERT_FALSE(o.has_value());
    EXPECT_NE(o.error().message().find(row.says), std::string::npos) << o.error().message();
  }
}

}  // namespace
}  // namespace vimbrel::connect_service
