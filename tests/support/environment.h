// Environment variables and the time zone set for one test and put back after it.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <map>
#include <optional>
#include <string>

namespace vimbrel::testing {

// Sets or unsets variables for the life of the object and puts the old values back.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() { restore(); }
  // Sets `name` to `value`, or unsets it for nothing.
  void set(const std::string& name, const std::optional<std::string>& value) {
    keep(name);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Puts `name` back as it is now, whatever the test does to it meanwhile.
  void keep(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  // Puts every variable set so far back as it was.
  void restore() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    saved_.clear();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The C library's local time zone (TZ) for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) { set(tz); }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;
  ~TimeZone() {
    env_.restore();
    ::tzset();
  }
  // Another zone, until the object goes.
  void set(const char* tz) {
    env_.set("TZ", std::string(tz));
    ::tzset();
  }

 private:
  EnvGuard env_;
};

}  // namespace vimbrel::testing
