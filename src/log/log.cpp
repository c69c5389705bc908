#include "log/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <vector>

namespace vimbrel::log {
namespace {

struct State {
  std::mutex mu;
  std::vector<std::pair<int, Sink>> sinks;
  int nextId = 1;
  bool toStderr = true;
};

State& state() {
  static State* s = new State();  // never destroyed: threads may log during exit
  return *s;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string stamp(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

void line(std::string_view message) {
  std::string text = stamp(std::time(nullptr));
  text.append(message);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.toStderr) writeAll(STDERR_FILENO, text);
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

}  // namespace vimbrel::log
