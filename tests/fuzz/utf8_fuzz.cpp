// Walking any bytes forwards and backwards cuts them into the same characters,
// so scans in either direction agree on where a character starts.
#include <string_view>
#include <vector>

#include "util/unicode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::size_t> forward, backward;
  for (std::size_t i = 0; i < text.size();) {
    forward.push_back(i);
    const auto d = pelimo::text::decode(text, i);
    FUZZ_CHECK(d.len >= 1 && d.len <= 4 && i + d.len <= text.size());
    i += d.len;
  }
  for (std::size_t end = text.size(); end > 0;) {
    end -= pelimo::text::decode_before(text, end).len;
    backward.push_back(end);
  }
  FUZZ_CHECK(std::vector<std::size_t>(backward.rbegin(), backward.rend()) == forward);
  FUZZ_CHECK(pelimo::text::char_count(text) == forward.size());
  return 0;
}
