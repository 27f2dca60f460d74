// Any JSON text through the style-rule readers; every rule read can be labelled.
#include <string_view>

#include "text/rule.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = pelimo::json::parse(text);
  if (!value) return 0;
  if (auto rules = pelimo::style::read_rules(*value)) {
    for (const auto& r : *rules) {
      FUZZ_CHECK(pelimo::style::key(r).size() == r.category.size() + r.kind.size() + r.from.size() + r.to.size() + 3);
      (void)pelimo::style::describe(r);
    }
  }
  (void)pelimo::style::read_rule(*value);
  return 0;
}
