// Any text: a command or none, never a crash.
#include <string_view>

#include "text/voice_commands.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view heard(reinterpret_cast<const char*>(data), size);
  if (auto command = pelimo::transcript::voice_command(heard))
    FUZZ_CHECK(!pelimo::transcript::name(*command).empty());
  return 0;
}
