// Readable AppError values in test failure messages.
#pragma once

#include "error.h"

#include <ostream>

namespace orvendix {

inline void PrintTo(const AppError& e, std::ostream* os) { *os << e.to_string(); }

}  // namespace orvendix
