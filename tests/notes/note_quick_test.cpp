// The quick note reader gives the note the full reader gives, and gives up on
// every text the full reader refuses, which then words the refusal.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "notes/note_quick.h"

namespace pelimo::notes {
namespace {

// The full reader alone: the whole text as a value, then the record.
Result<Note> read_through_value(std::string_view text) {
  // Text that does not parse and a value of the wrong shape both come back as the error, so the
  // refusal tests can compare this sentence with the one from read_note_text.
  auto v = json::parse(text);
  if (!v) return v.error();
  return read_note(*v);
}

std::string golden_note() {
  std::ifstream in(std::string(PELIMO_NOTES_GOLDEN) + "/note.json", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NoteQuickReader, ReadsTheNoteTheFullReaderReads) {
  const std::string texts[] = {
      golden_note(),
      "{}",
      R"({"id":1,"colour":{"deep":[1,{"x":null}]},"keep":true,"cost":2,"updated":-0})",
      R"({"permit":null,"lines":[{"who":"x","text":"t","at":1,"speaker":null,"extra":[]}]})",
      R"({"lines":[{"at":9,"text":"b","who":"?","speaker":4294967295},{"who":"?","text":"a\u00e9","at":1}]})",
      R"({"asks":[{"q":"Why?","a":"Because.","at":3,"cost":0.25,"note":1},{}],"share":{"id":"s"},"template":null})",
      R"({"context":{"attendees":"Ana","typed":"x"},"permit":"p","seconds":18446744073709551615,"cost":1e-3})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    auto full = read_through_value(text);
    // A text the full reader refuses would make the comparison meaningless, so it ends the test
    // before `*full` is read.
    ASSERT_TRUE(full.ok()) << full.error().sentence();
    auto quick = read_note_quick(text);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(*quick, *full);
    // Comparing the written form as well catches a difference that the record's equality might not
    // look at.
    EXPECT_EQ(file_text(*quick), file_text(*full));
  }
}

TEST(NoteQuickReader, GivesUpWhereTheFullReaderRefuses) {
  // Pairs of a text and a fragment of its refusal. 18446744073709551616 and 4294967296 are one
  // past the largest u64 and u32. In the last row the pieces join into a string value holding the
  // lone byte 0x80, which is not valid UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"lines":[{"who":"me","text":"t"}]})", "missing field `at`"},
      {R"({"lines":[{"text":"t","at":1}]})", "missing field `who`"},
      {R"({"id":1,"id":2})", "duplicate field `id`"},
      {R"({"x":1,"x":2})", "duplicate field `x`"},
      {R"({"context":{"k":1,"k":2}})", "duplicate field `k`"},
      {R"({"lines":[{"who":"a","who":"b","text":"t","at":1}]})", "duplicate field `who`"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":18446744073709551616})", "expected u64"},
      {R"({"seconds":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"lines":[{"who":"a","text":"t","at":1,"speaker":4294967296}]})", "expected u32"},
      {R"({"keep":"yes"})", "expected a boolean"},
      {R"({"title":null})", "expected a string"},
      {R"({"lines":{}})", "expected a sequence"},
      {R"({"lines":[["a","t",1]]})", "expected struct Line"},
      {R"({"asks":[{"q":1}]})", "expected a string"},
      {"[1]", "expected struct Note"},
      {"{} x", "parse error"},
      {R"({"cost":1e999})", "number overflow"},
      {R"({"notes":"a)" "\x80" R"("})", "parse error"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_note_quick(text).has_value());
    auto read = read_note_text(text);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().sentence().find(error), std::string::npos) << read.error().sentence();
    // The fragment above pins the wording; this pins the whole sentence to the full reader's, so
    // falling back from the quick reader changes nothing in the message.
    EXPECT_EQ(read.error().sentence(), read_through_value(text).error().sentence());
  }
}

}  // namespace
}  // namespace pelimo::notes
