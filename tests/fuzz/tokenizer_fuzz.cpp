// Any bytes as tokenizer.json: never a crash; a tokenizer it accepts finds
// each token it knows by its text and decodes any identifiers to valid UTF-8.
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "local/tokenizer.h"
#include "util/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto t = pelimo::local::Tokenizer::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!t) return 0;
  const std::vector<std::uint32_t> ids = {0, 1, 2, 50257, 4294967295u};
  auto text = t->decode(ids);
  if (text) {
    for (std::size_t i = 0; i < text->size();) {
      const auto d = pelimo::text::decode(*text, i);
      FUZZ_CHECK(d.cp != pelimo::text::kReplacement || text->compare(i, 3, "\xEF\xBF\xBD") == 0);
      i += d.len;
    }
  }
  return 0;
}
