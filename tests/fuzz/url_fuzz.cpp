// Any bytes, read as an address (alone and against a base made of the first
// line): never a crash, and what the parser writes reads back the same. The
// form writer's text reads back as the pairs it was given.
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "meetings/calendar/join_links.h"
#include "util/unicode.h"
#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using namespace pelimo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nl = text.find('\n');
  const std::string_view first = text.substr(0, nl);
  const std::string_view rest = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

  for (std::string_view input : {text, first}) {
    if (auto u = url::parse(input)) {
      const std::string href = u->href();
      auto again = url::parse(href);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->href() == href);
    }
  }
  if (auto base = url::parse(first)) {
    if (auto u = url::parse(rest, &*base)) FUZZ_CHECK(url::parse(u->href()).has_value());
  }

  const std::string name = text::well_formed(first), value = text::well_formed(rest);
  const auto pairs = url::form_decode(url::form_encode({{name, value}}));
  FUZZ_CHECK(pairs.size() == 1 && pairs[0].first == name && pairs[0].second == value);

  if (auto link = calendar::find_join_url(text)) FUZZ_CHECK(calendar::is_join_url(*link));
  return 0;
}
