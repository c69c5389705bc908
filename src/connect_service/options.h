// The connect service's command line, read by a pure function:
//   vimbrel-connect -data DIR [-addr HOST:PORT] [-tls-addr HOST:PORT -cert F -key F]
//                   [-window S] [-life S] [-limit-register N] [-limit-lookup N] [-limit-report N]
// Each flag takes its value as the next argument or after "=" ("-addr=:8690"); "--"
// before a flag's name works too.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimbrel::connect_service {

struct Options {
  std::string dataDir;
  std::string addr = "127.0.0.1:8690";
  std::string tlsAddr;  // "" serves no HTTPS
  std::string certFile;
  std::string keyFile;
  std::chrono::seconds window{300};              // how far a time stamp may be from the clock
  std::chrono::seconds life{30 * 24 * 60 * 60};  // how long a record lives without a register
  int limitRegister = 30;                        // registers and forgets a minute per address
  int limitLookup = 120;                         // records and finds a minute per address
  int limitReport = 10;                          // reports an hour per address
};

// The options, or a sentence saying what is wrong with the command line.
Result<Options> parseOptions(const std::vector<std::string>& args);

// The command line's form, for a usage error.
extern const std::string_view kUsage;

}  // namespace vimbrel::connect_service
