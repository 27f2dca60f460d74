// Any list of rules of the known kinds (and one unknown) over any text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "text/style.h"
#include "fuzz_check.h"

// Rules and vocabulary are drawn first and kept short, so that bytes remain for the text; empty
// input gives no rules, no words and an empty text.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const char* const kKinds[] = {"prefer",          "sign_off",        "no_em_dash", "no_exclamations",
                                       "no_final_period", "lowercase_start", "other"};
  FuzzedDataProvider in(data, size);
  std::vector<pelimo::style::Rule> rules(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (auto& r : rules) {
    // Just these two categories are drawn: "chat" rules match the first call below, "email" rules
    // must be passed over by it, and "code" matches none.
    r.category = in.ConsumeBool() ? "chat" : "email";
    r.kind = in.PickValueInArray(kKinds);
    r.from = in.ConsumeRandomLengthString(8);
    r.to = in.ConsumeRandomLengthString(16);
  }
  std::vector<std::string> vocabulary(in.ConsumeIntegralInRange<std::size_t>(0, 2));
  for (auto& v : vocabulary) v = in.ConsumeRandomLengthString(8);
  const std::string text = in.ConsumeRemainingBytesAsString();
  (void)pelimo::style::apply(text, "chat", rules, vocabulary);
  // The vocabulary is still passed, so it must not change the text by itself either.
  FUZZ_CHECK(pelimo::style::apply(text, "code", rules, vocabulary) == text);  // no rule of that category
  return 0;
}
