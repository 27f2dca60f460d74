// Folding yields single-spaced words, never longer than the input.
#include <string>
#include <string_view>

#include "text/normalize.h"
#include "fuzz_check.h"

namespace {
// Both foldings must pass this. Empty output is fine, as input without any words may fold to
// nothing, and it is tested before front and back, which need a character.
void check_folded(const std::string& out, std::size_t input_size) {
  FUZZ_CHECK(out.size() <= input_size);
  FUZZ_CHECK(out.empty() || (out.front() != ' ' && out.back() != ' '));
  FUZZ_CHECK(out.find("  ") == std::string::npos);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string plain = pelimo::pipeline::normalize(text);
  check_folded(plain, size);
  // Only the plain folding drops apostrophes, so the other one is not held to this.
  FUZZ_CHECK(plain.find('\'') == std::string::npos);
  check_folded(pelimo::pipeline::normalize_keeping_apostrophe(text), size);
  FUZZ_CHECK(pelimo::pipeline::normalize(plain) == plain);  // folding twice changes nothing
  return 0;
}
