// Command-line options in the usual single-dash form: "-name value", "-name=value",
// "--name" alike; a switch is "-name" or "-name=true"/"-name=false". Parsing stops at
// the first argument that is not an option, or after "--".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vimbrel::server {

class Options {
 public:
  explicit Options(std::string name) : name_(std::move(name)) {}

  void text(std::string_view name, std::string* out, std::string_view help);
  void integer(std::string_view name, long long* out, std::string_view help);
  void toggle(std::string_view name, bool* out, std::string_view help);

  enum class Outcome { ok, help, bad };
  struct Parsed {
    Outcome outcome = Outcome::ok;
    std::string message;  // what was wrong, for a bad command line
    std::vector<std::string> rest;  // arguments after the options
  };
  Parsed parse(const std::vector<std::string>& args);

  // "Usage of NAME:" and one block per option, as the usage output shows them.
  std::string usage() const;

 private:
  struct Option {
    std::string name;
    enum class Kind { text, integer, toggle } kind;
    void* out;
    std::string help;
    std::string defaultText;
  };
  const Option* find(std::string_view name) const;
  std::string name_;
  std::vector<Option> options_;
};

}  // namespace vimbrel::server
