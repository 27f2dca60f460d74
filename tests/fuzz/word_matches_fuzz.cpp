// Matches are increasing, inside the text, and really the word.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "text/style.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string word = in.ConsumeRandomLengthString(8);
  const std::string text = in.ConsumeRemainingBytesAsString();
  std::size_t next = 0;
  for (std::size_t at : pelimo::style::word_matches(text, word)) {
    FUZZ_CHECK(at >= next && at + word.size() <= text.size());
    FUZZ_CHECK(text.compare(at, word.size(), word) == 0);
    // An empty word consumes no text, so the floor moves by one; otherwise the next match must
    // begin past this one, as "aa" in "aaaa" may match at 0 and 2 but not at 1.
    next = at + (word.empty() ? 1 : word.size());
  }
  return 0;
}
