#include "log/log.h"

#include <unistd.h>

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

std::string makeLine(std::string_view message) {
  std::string text = stamp(std::time(nullptr));
  text.append(message);
  if (text.back() != '\n') text.push_back('\n');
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
