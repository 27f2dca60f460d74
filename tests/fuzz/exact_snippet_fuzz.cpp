// The exact match answers one of the given snippets; the trigger list mirrors them.
#include <algorithm>
#include <string>

#include "snippet_input.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto list = consume_snippets(in);
  const std::string heard = in.ConsumeRemainingBytesAsString();
  if (auto hit = pelimo::pipeline::exact_snippet(heard, list))
    FUZZ_CHECK(std::find(list.begin(), list.end(), *hit) != list.end());
  FUZZ_CHECK(pelimo::pipeline::snippet_triggers(list).size() == list.size());
  return 0;
}
