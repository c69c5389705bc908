#include "log/log.h"

#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "base/os.h"
#include "log/internal.h"
#include "log/testing.h"

namespace vimbrel::log {
namespace internal {

State& state() {
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

namespace {

void appendEscaped(std::string& text, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char b : bytes) {
    const auto u = static_cast<unsigned char>(b);
    text += "\\x";
    text.push_back(kHex[u >> 4]);
    text.push_back(kHex[u & 0xf]);
  }
}

}  // namespace

// Logged text carries file names, tool output and what clients send: a control
// character in it could steer the terminal that shows the log (ESC, the C1 CSI) or
// forge a line of its own (a line feed). Each such byte is written as \xNN, and so is
// every byte that is not part of valid UTF-8, since a lone 0x9b is CSI to a terminal
// that reads bytes as Latin-1.
std::string makeLine(std::string_view message) {
  std::string text = stamp(std::time(nullptr));
  if (message.ends_with('\n')) message.remove_suffix(1);  // the line's own end
  text.reserve(text.size() + message.size() + 1);
  const auto* s = reinterpret_cast<const std::uint8_t*>(message.data());
  const auto length = static_cast<std::int32_t>(message.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    const std::string_view bytes = message.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {  // c < 0: not valid UTF-8
      appendEscaped(text, bytes);
    } else {
      text.append(bytes);
    }
  }
  text.push_back('\n');
  return text;
}

}  // namespace internal

using internal::state;
using internal::State;

std::string stamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

void line(std::string_view message) {
  const std::string text = internal::makeLine(message);
  State& s = state();
  std::lock_guard lock(s.mu);
  // Standard error gets the line even when the file refuses it: a full disk must not
  // silence the log, least of all the lines that say what went wrong.
  // Giving up silently at the first error: there is nowhere left to tell of it.
  if (s.file >= 0) (void)os::writeAll(s.file, text);
  if (s.toStderr) (void)os::writeAll(STDERR_FILENO, text);
  for (auto& [id, sink] : s.sinks) sink(text);
}

int addSink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  int id = s.nextId++;
  s.sinks.emplace_back(id, std::move(sink));
  return id;
}

void removeSink(int id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::erase_if(s.sinks, [id](const auto& e) { return e.first == id; });
}

void setStandardError(bool on) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.toStderr = on;
}

namespace testing {

void reset() {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    if (s.file >= 0) ::close(s.file);
    s.file = -1;
    s.sinks.clear();
    s.toStderr = true;
  }
  internal::clearEarly();
}

}  // namespace testing

}  // namespace vimbrel::log
