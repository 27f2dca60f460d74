// Any application name and window title.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "text/sites.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The name takes at most 64 bytes and may end sooner; the title gets whatever is left, so either
  // can be empty.
  const std::string app = in.ConsumeRandomLengthString(64);
  const std::string title = in.ConsumeRemainingBytesAsString();
  if (auto site = pelimo::sites::known_site(app, title)) FUZZ_CHECK(!site->empty());
  return 0;
}
