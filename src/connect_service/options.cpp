/*
 * Reads the command line into an Options in one pass, then checks the flags against each other.
 * Each turn takes a name and its value, either after "=" or from the next argument, and stores it.
 * The first error ends the parse, and a flag given twice keeps its last value. Rules that involve
 * several flags wait until the loop is done, so the flags may come in any order.
 */
#include "connect_service/options.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/format.h"

namespace vimbrel::connect_service {

const std::string_view kUsage =
    "usage: vimbrel-connect -data DIR [-addr HOST:PORT] [-tls-addr HOST:PORT -cert FILE -key FILE] [-window S] "
    "[-life S] [-limit-register N] [-limit-lookup N] [-limit-report N]";

namespace {

// A positive decimal integer no greater than `max`, nothing else.
std::optional<long long> positive(std::string_view text, long long max) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit, so the end must be compared too:
  // "30s" would otherwise pass as 30. A number too large for long long is caught by `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0 || v > max) return std::nullopt;
  return v;
}

}  // namespace

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool tlsAsked = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with('-') || arg == "-" || arg == "--") return fail(errorf("unexpected argument %q", arg));
    // One dash or two mean the same; a third stays in the name, which is then unknown.
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::string_view name = arg;
    std::optional<std::string> value;
    // Only the first "=" splits, so "-data=a=b" gives the value "a=b". With "-data=" the value is
    // set but empty, so the next argument is not taken and needText refuses it.
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    const std::string_view known[] = {"data",   "addr", "tls-addr",       "cert",         "key",
                                      "window", "life", "limit-register", "limit-lookup", "limit-report"};
    // The last branch below relies on this check: whatever name gets that far is one of the five
    // number flags.
    if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
      return fail(errorf("unknown flag -%s", name));
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(errorf("the flag -%s needs a value", name));
      // Moving `i` on keeps the value from being read as a flag in the next turn.
      value = args[++i];
    }
    const std::string& v = *value;
    auto needText = [&](std::string& into) -> Result<void> {
      if (v.empty()) return fail(errorf("the flag -%s needs a value", name));
      into = v;
      return {};
    };
    auto needNumber = [&](long long max) -> Result<long long> {
      std::optional<long long> n = positive(v, max);
      if (!n) return fail(errorf("the flag -%s wants a whole number from 1 to %d, not %q", name, max, v));
      return *n;
    };
    Result<void> ok;
    constexpr long long kMaxSeconds = 10LL * 365 * 24 * 60 * 60;
    // Small enough for an int, so the casts of the limits below lose nothing.
    constexpr long long kMaxCount = 1'000'000;
    if (name == "data") {
      ok = needText(o.dataDir);
    } else if (name == "addr") {
      ok = needText(o.addr);
    } else if (name == "tls-addr") {
      ok = needText(o.tlsAddr);
      tlsAsked = true;
    } else if (name == "cert") {
      ok = needText(o.certFile);
    } else if (name == "key") {
      ok = needText(o.keyFile);
    } else {
      const bool seconds = name == "window" || name == "life";
      Result<long long> n = needNumber(seconds ? kMaxSeconds : kMaxCount);
      if (!n) return fail(n.error());
      if (name == "window") o.window = std::chrono::seconds(*n);
      if (name == "life") o.life = std::chrono::seconds(*n);
      if (name == "limit-register") o.limitRegister = static_cast<int>(*n);
      if (name == "limit-lookup") o.limitLookup = static_cast<int>(*n);
      if (name == "limit-report") o.limitReport = static_cast<int>(*n);
    }
    if (!ok) return fail(ok.error());
  }
  if (o.dataDir.empty()) return fail("the flag -data names the folder of the records; it is missing");
  if (tlsAsked && (o.certFile.empty() || o.keyFile.empty())) {
    return fail("-tls-addr needs -cert and -key, the certificate and key files (PEM)");
  }
  if (!tlsAsked && (!o.certFile.empty() || !o.keyFile.empty())) {
    return fail("-cert and -key are for -tls-addr, which is missing");
  }
  return o;
}

}  // namespace vimbrel::connect_service
