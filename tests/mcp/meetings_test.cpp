// How one note is summarised, searched, bounded and shown to assistants.
#include <gtest/gtest.h>

#include "mcp/meetings.h"
#include "mcp/text.h"

namespace pelimo::mcp {
namespace {

using notes::Line;
using notes::Note;
using Strings = std::vector<std::string>;

Note note_with(std::string notes_text, std::vector<Line> lines = {}) {
  Note n;
  n.id = 1709593200000;  // 2024-03-05 00:00 in Berlin
  n.notes = std::move(notes_text);
  n.lines = std::move(lines);
  return n;
}

TEST(Summary, FieldsAndRoundedMinutes) {
  Note n = note_with("x");
  n.kind = "meeting";
  n.title = "Acme";
  n.seconds = 90;
  n.context = json::parse(R"({"attendees":"Ana, Bo","typed":"t"})").value();
  EXPECT_EQ(json::compact(summary(n)),
            R"({"attendees":"Ana, Bo","date":"2024-03-05 00:00","id":"1709593200000","kind":"meeting",)"
            R"("minutes":2.0,"title":"Acme"})");
  const std::pair<std::uint64_t, double> minutes[] = {{29, 0.0}, {30, 1.0}, {150, 3.0}, {149, 2.0}};
  for (auto [secs, want] : minutes) {
    n.seconds = secs;
    EXPECT_EQ(summary(n)["minutes"].template get<double>(), want) << secs;
  }
  n.context = json::parse(R"({"attendees":["Ana"]})").value();
  EXPECT_EQ(summary(n)["attendees"], "");
}

TEST(Matches, EveryWordSomewhereCaseInsensitive) {
  Note n = note_with("Budget talk");
  n.title = "acme quarterly security";
  n.context = json::parse(R"({"attendees":"Zoë Müller","typed":"Ärger mit dem Vertrag"})").value();
  n.lines = {{"them", "we need the REVIEW done", 0, 3}};
  const std::pair<const char*, bool> cases[] = {
      {"ACME SECURITY", true},       // both words, apart, in the title
      {"acme invoices", false},      // the second word is nowhere
      {"zoë müller", true},          // attendees
      {"ärger vertrag", true},       // typed notes, non-ASCII
      {"review budget", true},       // transcript and notes
      {"curity", true},              // inside a longer word
      {"speaker", false},            // labels are not searched
  };
  for (auto [query, want] : cases) EXPECT_EQ(matches(n, text::words(query)).has_value(), want) << query;
}

TEST(Matches, ExcerptsFromNotesThenTranscript) {
  Note n = note_with(
      "# Acme call\n"
      "- **Acme** wants SSO\r\n"
      "- **Acme** wants SSO\n"
      "Nothing here\n"
      "  ## Acme pricing  \n"
      "Acme fourth line\n",
      {{"me", "acme transcript line", 0, std::nullopt}});
  auto excerpts = matches(n, text::words("acme sso"));
  ASSERT_TRUE(excerpts);
  // Bullet and heading marks and bold go; the repeated line counts once; three at most.
  EXPECT_EQ(*excerpts, (Strings{"Acme call", "Acme wants SSO", "Acme pricing"}));

  // Only the first word chooses excerpts; a long line is cut at 240 characters.
  Note long_line = note_with("é" + std::string(300, 'x') + " sso\nsso without the first word");
  excerpts = matches(long_line, text::words("é sso"));
  ASSERT_TRUE(excerpts);
  ASSERT_EQ(excerpts->size(), 1u);
  EXPECT_EQ(text::char_count(excerpts->front()), 240u);
  EXPECT_EQ(excerpts->front().substr(0, 2), "é");

  // A match through the attendees alone has no excerpts.
  Note by_attendee = note_with("unrelated");
  by_attendee.context = json::parse(R"({"attendees":"Ana"})").value();
  EXPECT_EQ(matches(by_attendee, text::words("ana")), Strings{});
}

TEST(Transcript, TimestampsAndSpeakerLabels) {
  const std::vector<Line> lines = {
      {"me", "hello", 9'000, 4},             // "me" wins over a speaker number
      {"them", "hi", 3'725'000, std::nullopt},
      {"them", "later", 7'627'999, 2},       // minutes do not wrap at 60
      {"Me", "case counts", 0, std::nullopt},
  };
  EXPECT_EQ(transcript(lines),
            "[00:09] Me: hello\n"
            "[62:05] Them: hi\n"
            "[127:07] Speaker 2: later\n"
            "[00:00] Them: case counts");
  EXPECT_EQ(transcript({}), "");
}

TEST(ActionItems, BulletsUnderNextStepHeadingsOnly) {
  Note n = note_with(
      "## Next steps\n"
      "- Send the report\n"
      "1. numbered item\n"
      "* Call Ana  \n"
      "### To-do (a level-three heading changes nothing)\n"
      "-no space\n"
      "## Decisions\n"
      "- Ship it\n"
      "  ## FOLLOW-UPS\n"
      "  -  padded item\n"
      "## Todo\n"
      "- not an item\n"
      "## Action Items\n"
      "* last\n");
  EXPECT_EQ(action_items(n), (Strings{"Send the report", "Call Ana", " padded item", "last"}));
  EXPECT_TRUE(action_items(note_with("- free bullet\n")).empty());
}

TEST(InRange, SinceAndUntilByLocalDay) {
  Note n = note_with("x");
  auto range = [](const char* text) { return json::parse(text).value(); };
  n.id = 1709679540000;  // 2024-03-05 23:59 in Berlin
  EXPECT_TRUE(in_range(n, range(R"({"until":"2024-03-05"})")));
  EXPECT_FALSE(in_range(n, range(R"({"since":"2024-03-06"})")));
  EXPECT_TRUE(in_range(n, range(R"({"since":"2024-03-05T23:59"})")));
  EXPECT_FALSE(in_range(n, range(R"({"since":"2024-03-06T00:00"})")));
  // An "until" with a time includes the 24 hours after it.
  EXPECT_TRUE(in_range(n, range(R"({"until":"2024-03-04T23:59"})")));
  EXPECT_FALSE(in_range(n, range(R"({"until":"2024-03-04T23:58"})")));
  // Bounds that are not dates are ignored.
  EXPECT_TRUE(in_range(n, range(R"({"since":"tomorrow","until":20240101})")));
  EXPECT_TRUE(in_range(n, range("null")));
}

}  // namespace
}  // namespace pelimo::mcp
