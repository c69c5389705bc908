#include <algorithm>
#include <boost/json.hpp>
#include <vector>

#include "json/json.h"

namespace vimbrel::json {

void toJson(Writer& w, const boost::json::value& v) { write(w, v, Members::sorted); }

void write(Writer& w, const boost::json::value& v, Members order) {
  switch (v.kind()) {
    case boost::json::kind::null:
      w.null();
      return;
    case boost::json::kind::bool_:
      w.boolean(v.get_bool());
      return;
    case boost::json::kind::int64:
      w.integer(v.get_int64());
      return;
    case boost::json::kind::uint64:
      w.unsignedInteger(v.get_uint64());
      return;
    case boost::json::kind::double_:
      w.number(v.get_double());
      return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      w.string(std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array:
      w.beginArray();
      for (const auto& e : v.get_array()) write(w, e, order);
      w.endArray();
      return;
    case boost::json::kind::object: {
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(v.get_object().size());
      for (const auto& m : v.get_object()) members.push_back(&m);
      // Parsed objects keep the text's order; sorted output must not depend on it. The
      // keys of a Boost object are unique (a repeated key in a text keeps its last
      // value), so a plain sort is as deterministic as a stable one.
      if (order == Members::sorted) {
        std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
          return std::string_view(a->key().data(), a->key().size()) <
                 std::string_view(b->key().data(), b->key().size());
        });
      }
      w.beginObject();
      for (const auto* m : members) {
        w.key(std::string_view(m->key().data(), m->key().size()));
        write(w, m->value(), order);
      }
      w.endObject();
      return;
    }
  }
}

}  // namespace vimbrel::json
