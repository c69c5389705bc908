#include "json/json.h"

namespace vimbrel::json {

namespace {
void newline(std::string& out, std::string_view prefix, std::string_view unit, std::size_t depth) {
  out += '\n';
  out += prefix;
  for (std::size_t i = 0; i < depth; ++i) out += unit;
}
}  // namespace

// The same layout as Go's json.Indent: the first line carries no prefix, and the line
// break after an opening bracket waits for the first element so that empty containers
// stay on one line.
std::string indent(std::string_view compact, std::string_view prefix, std::string_view unit) {
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool pending = false;  // an opening bracket waits for its first element
  bool inString = false;
  bool escaped = false;
  for (const char c : compact) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (pending && c != '}' && c != ']') {
      pending = false;
      newline(out, prefix, unit, ++depth);
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        pending = true;
        out += c;
        break;
      case ',':
        out += c;
        newline(out, prefix, unit, depth);
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (pending) {
          pending = false;
        } else {
          // Unbalanced input must not wrap the depth around.
          if (depth > 0) --depth;
          newline(out, prefix, unit, depth);
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vimbrel::json
