// Feeds arbitrary text to the WebVTT cleaning and to the stamp and timing-line readers.
// Besides the sanitizers' checks it holds them to their promises on any bytes: the
// answer always starts with the header, every cue it writes has a timing line that reads
// back, and a stamp that reads is written as one that reads again.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "stream/vtt.h"

namespace {

[[noreturn]] void broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s\n %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Every block after the header is one cue: a timing line that reads, then its lines.
void checkAnswer(const std::string& out) {
  if (!out.starts_with("WEBVTT\n")) broken("no header", out);
  for (std::size_t at = out.find("\n\n"); at != std::string::npos; at = out.find("\n\n", at + 1)) {
    const std::size_t end = out.find('\n', at + 2);
    if (end == std::string::npos) broken("a cue without a line end", out.substr(at));
    const std::string_view line = std::string_view(out).substr(at + 2, end - at - 2);
    const auto t = vimbrel::stream::parseTiming(line);
    if (!t || t->first < 0 || t->second < 0) broken("a written timing line does not read", line);
  }
}

}  // namespace

// The first 8 bytes (when there are) are the offset; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  double offset = 0;
  if (size >= sizeof offset) std::memcpy(&offset, data, sizeof offset);
  const std::string_view text = size >= sizeof offset ? all.substr(sizeof offset) : all;

  checkAnswer(vimbrel::stream::cleanVTT(text, offset));
  checkAnswer(vimbrel::stream::cleanVTT(all, 0));

  if (auto s = vimbrel::stream::parseStamp(all)) {
    if (!std::isfinite(*s)) broken("a stamp that is not finite", all);
    const std::string written = vimbrel::stream::stamp(*s);
    if (!vimbrel::stream::parseStamp(written)) broken("a written stamp does not read", written);
  }
  if (auto t = vimbrel::stream::parseTiming(all)) {
    const std::string line = vimbrel::stream::stamp(t->first) + " --> " + vimbrel::stream::stamp(t->second);
    if (!vimbrel::stream::parseTiming(line)) broken("a written timing line does not read", line);
  }
  return 0;
}
