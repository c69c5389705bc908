// Header fields of a request or an answer. Names compare without regard to ASCII case
// and keep the spelling they were set with; a name may carry several values, kept in
// the order they were added.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vimbrel::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when there is none.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;

  // Replaces every value of `name` with this one.
  void set(std::string_view name, std::string_view value);
  // Adds a value after those already there.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace vimbrel::http
