// A sentence start needs at least two pieces of text.
#include <string_view>

#include "text/formatting.h"
#include "util/unicode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (pelimo::transcript::pause_break(text)) FUZZ_CHECK(pelimo::text::word_count(text) >= 2);
  return 0;
}
