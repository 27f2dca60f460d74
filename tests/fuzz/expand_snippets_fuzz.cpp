// Expansion with any triggers and texts ends, and without snippets changes nothing.
#include <string>

#include "snippet_input.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto list = consume_snippets(in);
  const std::string text = in.ConsumeRemainingBytesAsString();
  (void)pelimo::pipeline::expand_snippets(text, list);
  FUZZ_CHECK(pelimo::pipeline::expand_snippets(text, {}) == text);
  return 0;
}
