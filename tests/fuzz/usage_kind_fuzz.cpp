// The usage kind is the category, or "search" in place of "other".
#include <string_view>

#include "text/categories.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view label(reinterpret_cast<const char*>(data), size);
  const std::string_view kind = pelimo::style::usage_kind(label);
  const std::string_view category = pelimo::style::category(label);
  FUZZ_CHECK(kind == category || (category == "other" && kind == "search"));
  return 0;
}
