// Every label falls into one of the seven categories.
#include <string_view>

#include "text/categories.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view label(reinterpret_cast<const char*>(data), size);
  const std::string_view c = pelimo::style::category(label);
  FUZZ_CHECK(c == "prompt" || c == "email" || c == "chat" || c == "notes" || c == "code" || c == "docs" ||
             c == "other");
  return 0;
}
