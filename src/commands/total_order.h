// A total order of doubles (IEEE 754 totalOrder): larger-first sorts of server figures stay
// well-defined when a figure is NaN.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvendix::commands {

inline bool total_greater(double a, double b) {
  auto key = [](double d) {
    std::int64_t i;
    std::memcpy(&i, &d, sizeof i);
    return i < 0 ? i ^ INT64_MAX : i;
  };
  return key(a) > key(b);
}

}  // namespace orvendix::commands
