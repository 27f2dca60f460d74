// Any bytes as iCalendar text: never a crash, and every event it gives has a
// start after the epoch, an end, a title and the provider "icloud".
#include <string_view>

#include "fuzz_check.h"
#include "meetings/calendar/ics.h"
#include "meetings/calendar/join_links.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace pelimo::calendar;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view account : {std::string_view(), std::string_view("me@example.org")}) {
    for (const auto& e : ics_events(text, account)) {
      FUZZ_CHECK(e.provider == "icloud");
      FUZZ_CHECK(e.start > 0);
      FUZZ_CHECK(e.end != 0);
      FUZZ_CHECK(!e.title.empty());
      if (e.join_url) FUZZ_CHECK(is_join_url(*e.join_url));
    }
  }
  return 0;
}
