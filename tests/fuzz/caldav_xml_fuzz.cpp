// Any bytes as a CalDAV answer: never a crash; every element content is a
// piece of the answer, and decoding entities never lengthens the text.
#include <string_view>

#include "fuzz_check.h"
#include "meetings/calendar/caldav_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace pelimo::calendar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"calendar-data", "href", "response", ""}) {
    for (const auto& content : elements(text, name)) {
      FUZZ_CHECK(text.find(content) != std::string_view::npos);
      FUZZ_CHECK(unescape(content).size() <= content.size());
    }
  }
  FUZZ_CHECK(unescape(text).size() <= text.size());
  return 0;
}
