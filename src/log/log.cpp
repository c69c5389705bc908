#include "log/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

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

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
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
  if (s.file >= 0) internal::writeAll(s.file, text);
  if (s.toStderr) internal::writeAll(STDERR_FILENO, text);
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
