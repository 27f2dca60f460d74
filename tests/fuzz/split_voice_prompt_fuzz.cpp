// A prompt, when found, has text and a 1 to 30 word instruction taken from the input.
#include <string_view>

#include "util/unicode.h"
#include "text/voice_prompts.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view heard(reinterpret_cast<const char*>(data), size);
  if (auto prompt = pelimo::transcript::split_voice_prompt(heard)) {
    FUZZ_CHECK(!prompt->text.empty());
    const std::size_t words = pelimo::text::word_count(prompt->instruction);
    FUZZ_CHECK(words >= 1 && words <= 30);
    FUZZ_CHECK(heard.find(prompt->text) != std::string_view::npos);
    FUZZ_CHECK(heard.find(prompt->instruction) != std::string_view::npos);
  }
  return 0;
}
