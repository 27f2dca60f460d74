// Sixteen words or more always need formatting; anything else just answers.
#include <string_view>

#include "text/formatting.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool yes = pelimo::transcript::needs_formatting(text);
  if (pelimo::transcript::pause_break(text)) FUZZ_CHECK(yes);
  return 0;
}
