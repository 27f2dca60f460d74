// Stripping only ever cuts the end of the text.
#include <string_view>

#include "text/voice_prompts.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = pelimo::pipeline::strip_press_enter(text);
  if (result.press_enter) {
    // The flag needs a real cut: an equal length would mean that nothing was removed.
    FUZZ_CHECK(result.text.size() < text.size());
    FUZZ_CHECK(text.starts_with(result.text));
  } else {
    // Without the flag even trailing blanks must stay as they were.
    FUZZ_CHECK(result.text == text);
  }
  return 0;
}
