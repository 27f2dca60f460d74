/*
 * Joins sentences outermost first, as in `save failed: disk full`.
 */
#include "util/error.h"

namespace pelimo {

std::string Error::chain() const {
  std::string out;
  for (const auto& part : parts_) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

}  // namespace pelimo
