/*
 * Binds option names to the caller's variables, fills those from an argument list and prints the
 * usage text. Registration keeps a pointer to the variable, so it must still exist when parse
 * runs. Parse writes each value as soon as it is read: when a later argument is bad, the earlier
 * ones have already taken effect.
 */
#include "server/options.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"

namespace vimbrel::server {

// The variable's value at this moment becomes the default that usage shows, so it must be set
// before the option is registered.
void Options::text(std::string_view name, std::string* out, std::string_view help) {
  options_.push_back({std::string(name), Option::Kind::text, out, std::string(help), *out});
}

void Options::integer(std::string_view name, long long* out, std::string_view help) {
  options_.push_back({std::string(name), Option::Kind::integer, out, std::string(help), std::to_string(*out)});
}

void Options::toggle(std::string_view name, bool* out, std::string_view help) {
  options_.push_back({std::string(name), Option::Kind::toggle, out, std::string(help), *out ? "true" : "false"});
}

// The first of two options with the same name wins. The pointer holds until another option is
// registered, which may move the list.
const Options::Option* Options::find(std::string_view name) const {
  for (const auto& o : options_) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

Options::Parsed Options::parse(const std::vector<std::string>& args) {
  Parsed p;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view a = args[i];
    // An empty argument or a lone "-" is no option: it ends the parsing and stays in the rest.
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") {
      // Steps over the "--" so that it does not appear in the rest.
      ++i;
      break;
    }
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    // What is left after one or two dashes must start a name: "---x" leaves "-x" and "--=5" leaves
    // "=5", both refused.
    if (a.empty() || a[0] == '-' || a[0] == '=') {
      p.outcome = Outcome::bad;
      p.message = strf("bad flag syntax: %s", args[i]);
      return p;
    }
    std::string_view name = a;
    std::string_view value;
    bool hasValue = false;
    // Only the first "=" splits: "-a=b=c" gives the value "b=c", and "-a=" gives an empty value
    // that still counts as given.
    if (std::size_t eq = a.find('='); eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    const Option* o = find(name);
    if (o == nullptr) {
      // Asked only after the lookup, so a registered option named "h" or "help" takes precedence.
      if (name == "h" || name == "help") {
        p.outcome = Outcome::help;
        return p;
      }
      p.outcome = Outcome::bad;
      p.message = strf("flag provided but not defined: -%s", name);
      return p;
    }
    // A switch does not take the next argument: "-v false" sets it to true, and "false" then ends
    // the options.
    if (o->kind == Option::Kind::toggle) {
      bool v = true;
      if (hasValue) {
        if (value == "true" || value == "1" || value == "t" || value == "T" || value == "TRUE" || value == "True") {
          v = true;
        } else if (value == "false" || value == "0" || value == "f" || value == "F" || value == "FALSE" ||
                   value == "False") {
          v = false;
        } else {
          p.outcome = Outcome::bad;
          p.message = strf("invalid boolean value %q for -%s: parse error", value, name);
          return p;
        }
      }
      *static_cast<bool*>(o->out) = v;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        p.outcome = Outcome::bad;
        p.message = strf("flag needs an argument: -%s", name);
        return p;
      }
      // The next argument is the value whatever it looks like, so "-n -5" gives -5 and a "--" here
      // is a value too.
      value = args[++i];
    }
    if (o->kind == Option::Kind::text) {
      *static_cast<std::string*>(o->out) = std::string(value);
    } else {
      long long v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // The whole value must be a number in range: "12x", an empty value and "+5" (from_chars
      // takes no plus sign) are refused.
      if (ec != std::errc() || end != value.data() + value.size()) {
        p.outcome = Outcome::bad;
        p.message = strf("invalid value %q for flag -%s: parse error", value, name);
        return p;
      }
      *static_cast<long long*>(o->out) = v;
    }
  }
  p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

std::string Options::usage() const {
  std::string out = strf("Usage of %s:\n", name_);
  // Pointers are sorted, so the options themselves keep their order of registration.
  std::vector<const Option*> sorted;
  for (const auto& o : options_) sorted.push_back(&o);
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->name < b->name; });
  for (const Option* o : sorted) {
    out += "  -" + o->name;
    if (o->kind == Option::Kind::text) out += " string";
    if (o->kind == Option::Kind::integer) out += " int";
    out += "\n    \t" + o->help;
    if (o->kind == Option::Kind::text && !o->defaultText.empty()) out += strf(" (default %q)", o->defaultText);
    if (o->kind == Option::Kind::integer && o->defaultText != "0") out += strf(" (default %s)", o->defaultText);
    out += "\n";
  }
  return out;
}

}  // namespace vimbrel::server
