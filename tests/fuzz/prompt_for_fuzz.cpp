// The translation target combines with any dictated text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "text/voice_prompts.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string target = in.ConsumeRandomLengthString(64);
  const std::string heard = in.ConsumeRemainingBytesAsString();
  const auto prompt = pelimo::transcript::prompt_for(heard, target);
  // Without a spoken instruction in the dictation, a prompt can only come from the target, so its
  // text must be the whole dictation, byte for byte.
  if (prompt && !pelimo::transcript::split_voice_prompt(heard)) FUZZ_CHECK(prompt->text == heard);
  return 0;
}
