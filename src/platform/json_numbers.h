// Non-finite numbers in JSON values. JSON has no NaN or infinity: the serializer writes them as
// bare tokens that no JSON reader takes back.
#pragma once

#include <boost/json/value.hpp>

#include <cmath>
#include <type_traits>
#include <vector>

namespace orvendix {

// A non-finite number becomes null (the figure is unknown). Walked with a stack of its own, as a
// value may nest deeper than a thread's stack allows recursion. A const value is only looked at:
// true when it holds such a number.
template <class Value>
bool make_numbers_finite(Value& root) {
  namespace json = boost::json;
  bool found = false;
  std::vector<Value*> todo{&root};
  while (!todo.empty()) {
    Value& v = *todo.back();
    todo.pop_back();
    switch (v.kind()) {
      case json::kind::double_:
        if (!std::isfinite(v.get_double())) {
          if constexpr (std::is_const_v<Value>) return true;
          else v = nullptr;
          found = true;
        }
        break;
      case json::kind::array:
        for (auto& e : v.get_array()) todo.push_back(&e);
        break;
      case json::kind::object:
        for (auto& m : v.get_object()) todo.push_back(&m.value());
        break;
      default: break;
    }
  }
  return found;
}

}  // namespace orvendix
