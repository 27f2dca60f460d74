// Any text through both JSON readers and both note readers: whatever the
// quick one reads, the checked one reads to the same value, and json::parse
// and read_note_text answer exactly what the checked readers answer.
#include <string_view>

#include "notes/note.h"
#include "notes/note_quick.h"
#include "util/json_readers.h"
#include "fuzz_check.h"

namespace {

using namespace pelimo;

// The reader as it stood before the quick path: NUL bytes refused, then the library's reader.
Result<json::Value> checked(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return json::parse(text);  // worded before either reader runs
  return json::detail::read_checked(text, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto slow = checked(text);
  if (auto quick = json::detail::read_quick(text)) {
    FUZZ_CHECK(slow.ok());
    FUZZ_CHECK(json::compact(*quick) == json::compact(*slow));
  }
  const auto parsed = json::parse(text);
  FUZZ_CHECK(parsed.ok() == slow.ok());
  if (parsed.ok()) FUZZ_CHECK(json::compact(*parsed) == json::compact(*slow));
  else FUZZ_CHECK(parsed.error().sentence() == slow.error().sentence());

  const auto full = slow.ok() ? notes::read_note(*slow) : Result<notes::Note>(slow.error());
  if (auto quick = notes::read_note_quick(text)) {
    FUZZ_CHECK(full.ok());
    FUZZ_CHECK(*quick == *full);
    FUZZ_CHECK(notes::file_text(*quick) == notes::file_text(*full));
  }
  const auto note = notes::read_note_text(text);
  FUZZ_CHECK(note.ok() == full.ok());
  if (note.ok()) FUZZ_CHECK(notes::file_text(*note) == notes::file_text(*full));
  else FUZZ_CHECK(note.error().sentence() == full.error().sentence());
  return 0;
}
