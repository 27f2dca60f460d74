// The note record: its readers, its file text and the list summary.
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "notes/note.h"

namespace pelimo::notes {
namespace {

// A file that cannot be opened gives an empty string and no error, so a caller has to check for
// emptiness itself.
std::string golden(const char* name) {
  std::ifstream in(std::string(PELIMO_NOTES_GOLDEN) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(NoteFile, GoldenFileRoundTripsByteForByte) {
  const std::string text = golden("note.json");
  // Without this a missing golden file would show up as a parse error instead.
  ASSERT_FALSE(text.empty());
  auto note = read_note_text(text);
  ASSERT_TRUE(note.ok()) << note.error().sentence();
  // `at` throws when the note has fewer than two lines, where `[]` would read out of bounds. The
  // optional speaker compares equal to 2 only if it holds a value.
  EXPECT_EQ(note->lines.at(1).speaker, 2u);
  EXPECT_EQ(note->permit, "p-7f3a");
  // Key order, spacing, number format and the lack or presence of a final newline all count here,
  // so any change to the writer needs a new golden file.
  EXPECT_EQ(file_text(*note), text);
}

TEST(NoteFile, WritingRules) {
  Note n;
  n.id = 5;
  // The line has no speaker and the note has no permit, and the two are written differently: the
  // permit appears as null, while the speaker's key is left out.
  n.lines.push_back({"me", "hi", 0, std::nullopt});
  // Free-form values hold their keys sorted, whatever order they were given in.
  n.template_ = json::parse(R"({"name":"Standard","id":"std"})").value();
  const std::string text = file_text(n);
  EXPECT_NE(text.find("\"permit\": null"), std::string::npos);
  EXPECT_EQ(text.find("speaker"), std::string::npos);
  // The template was given with `name` first; `id` comes out ahead of it because the keys are
  // sorted.
  EXPECT_LT(text.find("\"id\": \"std\""), text.find("\"name\": \"Standard\""));
  // A cost of zero keeps its fraction, so it is written as a floating point number and not as the
  // integer 0.
  EXPECT_NE(text.find("\"cost\": 0.0"), std::string::npos);
  EXPECT_NE(text.find("\"asks\": []"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // The compact form for the pages keeps the declared key order.
  EXPECT_EQ(json::compact(to_json(n.lines[0])), R"({"who":"me","text":"hi","at":0})");
  // Sorted keys would put `a` before `q`; the order expected here shows that an ask is written in
  // its declared order.
  EXPECT_EQ(json::compact(to_json(Ask{"q?", "a.", 3, 0.5})), R"({"q":"q?","a":"a.","at":3,"cost":0.5})");
}

// One row of the reader's table; `name` appears only in the trace of a failing row.
struct ReadCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: the note reads
};

TEST(NoteReader, Table) {
  // Rows with nullptr must read: missing keys take defaults, unknown ones are dropped, and neither
  // `kind`, `who` nor the order of `at` is checked. The other rows give a fragment of the refusal;
  // 4294967296 is 2^32, the first value a u32 speaker cannot hold.
  const ReadCase cases[] = {
      {"every key missing", "{}", nullptr},
      {"unknown key ignored", R"({"id":1,"colour":"red"})", nullptr},
      {"null permit and speaker", R"({"permit":null,"lines":[{"who":"x","text":"t","at":1,"speaker":null}]})",
       nullptr},
      {"any kind and who, lines out of order",
       R"({"kind":"odd","lines":[{"who":"?","text":"b","at":9},{"who":"?","text":"a","at":1}]})", nullptr},
      {"integer cost", R"({"cost":2})", nullptr},
      {"line without at", R"({"lines":[{"who":"me","text":"t"}]})", "missing field `at`"},
      {"line without who", R"({"lines":[{"text":"t","at":1}]})", "missing field `who`"},
      {"duplicate key", R"({"id":1,"id":2})", "duplicate field `id`"},
      {"duplicate key in a line", R"({"lines":[{"who":"a","who":"b","text":"t","at":1}]})", "duplicate field `who`"},
      {"negative id", R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
      {"fractional id", R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"text for seconds", R"({"seconds":"5"})", "invalid type: string \"5\", expected u64"},
      {"speaker beyond u32", R"({"lines":[{"who":"a","text":"t","at":1,"speaker":4294967296}]})",
       "expected u32"},
      {"keep as text", R"({"keep":"yes"})", "expected a boolean"},
      {"lines not a list", R"({"lines":{}})", "expected a sequence"},
      {"ask with a numeric question", R"({"asks":[{"q":1}]})", "expected a string"},
      {"not an object", "[1]", "expected struct Note"},
      {"trailing text", "{} x", "parse error"},
      {"number beyond a double", R"({"cost":1e999})", "number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto note = read_note_text(c.text);
    if (!c.error) {
      EXPECT_TRUE(note.ok()) << note.error().sentence();
    } else {
      // The error may be asked for only once the read is known to have failed, and this ends the
      // whole test, so the rows after it do not run.
      ASSERT_FALSE(note.ok());
      EXPECT_NE(note.error().sentence().find(c.error), std::string::npos) << note.error().sentence();
    }
  }
}

TEST(NoteReader, DefaultsAndAbsentValues) {
  // An explicit null for the permit or a line's speaker must read the same as a missing key, while
  // `template`, `id` and `keep` are absent and show their defaults.
  auto n = read_note_text(R"({"permit":null,"lines":[{"who":"me","text":"t","at":7,"speaker":null}],"x":1})");
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n->permit.has_value());
  EXPECT_FALSE(n->lines[0].speaker.has_value());
  EXPECT_TRUE(n->template_.is_null());
  EXPECT_EQ(n->id, 0u);
  EXPECT_FALSE(n->keep);
  // The unknown key is gone once the note is written again.
  EXPECT_EQ(file_text(*n).find("\"x\""), std::string::npos);
}

TEST(NoteSummary, TemplateNameOrNull) {
  Note n;
  n.id = 42;
  n.kind = "thinking";
  n.title = "T";
  n.seconds = 61;
  n.keep = true;
  n.template_ = json::parse(R"({"id":"a","name":"Sales"})").value();
  EXPECT_EQ(json::compact(note_summary(n)),
            R"({"id":42,"keep":true,"kind":"thinking","seconds":61,"template":"Sales","title":"T"})");
  // An object without a name, a bare string and null: none has a `name` to show, so the summary
  // gives null and not an error or the string itself.
  for (const char* tmpl : {R"({"id":"a"})", R"("Sales")", "null"}) {
    n.template_ = json::parse(tmpl).value();
    EXPECT_TRUE(note_summary(n)["template"].is_null()) << tmpl;
  }
}

}  // namespace
}  // namespace pelimo::notes
