// Any previous character (valid or not) against any text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "text/formatting.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Drawn from the full 32-bit range, so surrogates and values above 0x10FFFF occur too, which no
  // valid text would give as a previous character.
  const auto previous = in.ConsumeIntegral<char32_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();
  const bool yes = pelimo::transcript::needs_leading_space(previous, text);
  if (text.empty()) FUZZ_CHECK(!yes);
  return 0;
}
