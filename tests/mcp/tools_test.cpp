// The four tools over a folder of note files (Berlin local time).
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/core/test_files.h"
#include "mcp/text.h"
#include "mcp/tools.h"
#include "notes/folder.h"

namespace pelimo::mcp {
namespace {

namespace fs = std::filesystem;
using notes::Note;
using testing::TempDir;
using testing::write_text;

// In milliseconds, like the note ids: 24 * 3600 * 1000.
constexpr std::uint64_t DAY = 86'400'000;
// Berlin is one hour ahead of UTC in early March, so this is 23:00 UTC on the 4th. Used as a note
// id it is also the meeting's start, since the tools derive the date from the id.
constexpr std::uint64_t MARCH_5 = 1709593200000;  // 2024-03-05 00:00 in Berlin

// Tests queue notes with `add`, write them with `store`, then send JSON arguments through `call`
// and unwrap the answer with `data` or `refusal`. The tools see just what is on disk, so a note
// that was added but not stored is invisible to them.
class Tools : public ::testing::Test {
 protected:
  // The reference points into `added_`. Finish changing the note before the next `add`, which may
  // move the vector's elements, and before `store`, which clears them.
  Note& add(std::uint64_t id, std::string title, std::string notes_text = "notes") {
    Note n;
    n.id = id;
    n.title = std::move(title);
    n.notes = std::move(notes_text);
    added_.push_back(std::move(n));
    return added_.back();
  }
  // Clearing the queue keeps a second `store` in one test from writing the earlier notes again.
  void store() {
    for (const auto& n : added_) EXPECT_TRUE(notes::save_to(dir_.path(), n).ok());
    added_.clear();
  }
  json::Value call(const std::string& name, const char* args) {
    return call_tool(name, json::parse(args).value(), dir_.path(), clock_);
  }
  // The data of a text result, checked against its text form.
  json::Value data(const json::Value& result) {
    // A successful result carries the same data twice, as structured content and as pretty-printed
    // text, and the two must agree.
    EXPECT_FALSE(result.contains("isError")) << result.dump();
    const json::Value& d = result.at("structuredContent");
    EXPECT_EQ(result.at("content").at(0).at("text"), json::pretty(d));
    EXPECT_EQ(result.at("content").at(0).at("type"), "text");
    return d;
  }
  // The counterpart for refused calls: the error flag is set, there is no structured content, and
  // the sentence is returned for comparison.
  static std::string refusal(const json::Value& result) {
    EXPECT_EQ(result.at("isError"), true);
    EXPECT_FALSE(result.contains("structuredContent"));
    return result.at("content").at(0).at("text").get<std::string>();
  }
  std::vector<std::string> ids(const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.at("id").get<std::string>());
    return out;
  }

  TempDir dir_;
  // Now is 2024-03-25 00:00 in Berlin, still before the change to summer time, so whole days back
  // from here fall on local midnight.
  FakeClock clock_{static_cast<std::int64_t>(MARCH_5 + 20 * DAY)};
  std::vector<Note> added_;
};

// The indexes below rely on the order of `names`: 0 and 2 are the tools with a required argument,
// 1 and 3 have none.
TEST_F(Tools, DescriptorsInOrderWithSortedKeys) {
  const json::Value t = tools();
  ASSERT_EQ(t.size(), 4u);
  const char* names[] = {"search_meetings", "list_meetings", "get_meeting", "list_action_items"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i]["name"], names[i]);
    EXPECT_EQ(t[i]["annotations"], json::parse(R"({"readOnlyHint":true})").value());
    for (const auto& [key, prop] : t[i]["inputSchema"]["properties"].items()) {
      EXPECT_EQ(prop.size(), 2u) << key;  // only "description" and "type"
    }
  }
  EXPECT_EQ(t[0]["inputSchema"]["required"], json::parse(R"(["query"])").value());
  EXPECT_EQ(t[2]["inputSchema"]["required"], json::parse(R"(["id"])").value());
  EXPECT_FALSE(t[1]["inputSchema"].contains("required"));
  EXPECT_FALSE(t[3]["inputSchema"].contains("required"));
  // Comparing the compact text, not the parsed value, also pins the order of the keys.
  EXPECT_EQ(json::compact(t[2]["inputSchema"]),
            R"({"properties":{"id":{"description":"The meeting id from search_meetings or list_meetings.",)"
            R"("type":"string"},"include_transcript":{"description":"Include the full transcript (long). )"
            R"(Default false.","type":"boolean"}},"required":["id"],"type":"object"})");
}

// Null arguments work like an empty object. The folder can be taken away with a plain remove
// because nothing was stored in it; listing then still succeeds with no meetings.
TEST_F(Tools, EmptyOrMissingFolder) {
  EXPECT_EQ(json::compact(data(call("list_meetings", "{}"))), R"({"meetings":[]})");
  EXPECT_EQ(json::compact(data(call("list_action_items", "null"))), R"({"action_items":[]})");
  EXPECT_EQ(refusal(call("get_meeting", R"({"id":"1"})")), "No meeting with that id on this PC.");
  fs::remove(dir_.path());
  EXPECT_EQ(json::compact(data(call("list_meetings", "{}"))), R"({"meetings":[]})");
  EXPECT_EQ(refusal(call("delete_meeting", "{}")), "Unknown tool.");
}

// Note 1 has neither notes nor lines, so it is missing from the list and can't be fetched by its
// id either. One filled field is enough: 3 has notes, 2 has a single line.
TEST_F(Tools, OnlyNotesWithTranscriptOrNotesAreSeen) {
  add(3, "with notes");
  add(2, "with a line", "").lines = {{"me", "hi", 0, std::nullopt}};
  add(1, "empty recording", "");
  store();
  // The first two files fail on their names, as the extension must be exactly `.json`. The third
  // has a good name and notes, but its line holds nothing besides `who`, and the whole note is
  // left out.
  write_text(dir_ / "9.json.tmp", R"({"id":9,"notes":"temporary"})");
  write_text(dir_ / "8.JSON", R"({"id":8,"notes":"capitals"})");
  write_text(dir_ / "7.json", R"({"id":7,"notes":"bad","lines":[{"who":"me"}]})");
  EXPECT_EQ(ids(data(call("list_meetings", "{}"))["meetings"]), (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(refusal(call("get_meeting", R"({"id":"1"})")), "No meeting with that id on this PC.");
}

// A missing query, white space, a number and arguments that aren't an object all count as no
// words.
TEST_F(Tools, SearchRefusesWithoutWords) {
  for (const char* args : {"{}", R"({"query":" \t "})", R"({"query":5})", "[]"}) {
    EXPECT_EQ(refusal(call("search_meetings", args)), "Give some words to search for.") << args;
  }
}

// There are 120 notes, more than the largest limit, so each size below comes from the limit and
// not from running out of notes.
TEST_F(Tools, SearchAndListLimits) {
  for (std::uint64_t i = 1; i <= 120; ++i) add(MARCH_5 + i, "Acme " + std::to_string(i));
  store();
  // Whole numbers are brought into 1 to 50: 0 gives 1 and 500 gives 50. Anything else, such as
  // 5.0, "5" or -1, counts as not given and gives the default of 10.
  const std::pair<const char*, std::size_t> search[] = {
      {R"({"query":"acme"})", 10},           {R"({"query":"acme","limit":0})", 1},
      {R"({"query":"acme","limit":7})", 7},  {R"({"query":"acme","limit":500})", 50},
      {R"({"query":"acme","limit":5.0})", 10}, {R"({"query":"acme","limit":"5"})", 10},
      {R"({"query":"acme","limit":-1})", 10},
  };
  for (auto [args, n] : search) EXPECT_EQ(data(call("search_meetings", args))["meetings"].size(), n) << args;
  // Listing has a default of 20 and a ceiling of 100.
  const std::pair<const char*, std::size_t> list[] = {
      {"{}", 20}, {R"({"limit":0})", 1}, {R"({"limit":100})", 100}, {R"({"limit":101})", 100}};
  for (auto [args, n] : list) EXPECT_EQ(data(call("list_meetings", args))["meetings"].size(), n) << args;
  // Newest first.
  EXPECT_EQ(data(call("search_meetings", R"({"query":"acme","limit":2})"))["meetings"][1]["title"], "Acme 119");
}

TEST_F(Tools, SearchHitsCarryExcerptsAndRespectTheRange) {
  // Both notes lie one minute before a local midnight, so a bound read in UTC or an `until` that
  // stopped at the start of its day would give other hits.
  add(MARCH_5 + DAY - 60'000, "Acme review", "- **Acme** pen test\n");  // 23:59 on the 5th
  add(MARCH_5 - 60'000, "Acme kickoff", "nothing");                     // 23:59 on the 4th
  store();
  auto hits = data(call("search_meetings", R"({"query":"ACME","since":"2024-03-05"})"))["meetings"];
  ASSERT_EQ(hits.size(), 1u);
  // Excerpts are plain text: the list dash and the bold marks are gone.
  EXPECT_EQ(hits[0]["excerpts"], json::parse(R"(["Acme pen test"])").value());
  EXPECT_EQ(hits[0]["date"], "2024-03-05 23:59");
  hits = data(call("search_meetings", R"({"query":"acme","until":"2024-03-04"})"))["meetings"];
  ASSERT_EQ(hits.size(), 1u);
  // This note matches by its title alone, so it is a hit with an empty array of excerpts.
  EXPECT_EQ(hits[0]["excerpts"], json::Value::array());
  // A bound with seconds is not a date and is ignored.
  EXPECT_EQ(data(call("list_meetings", R"({"since":"2024-03-05T10:00:00"})"))["meetings"].size(), 2u);
}

// Text and integer ids are both accepted, and a leading plus is allowed. The long refused id is
// 2^64, one more than an unsigned 64-bit id can hold.
TEST_F(Tools, GetMeetingIdForms) {
  add(123, "T");
  store();
  for (const char* args : {R"({"id":"123"})", R"({"id":"+123"})", R"({"id":123})"}) {
    EXPECT_EQ(data(call("get_meeting", args))["id"], "123") << args;
  }
  for (const char* args : {R"({"id":"123 "})", R"({"id":-123})", R"({"id":123.0})", R"({"id":"0x7b"})", "{}",
                           R"({"id":"18446744073709551616"})", "[123]"}) {
    EXPECT_EQ(refusal(call("get_meeting", args)), "Give the meeting id.") << args;
  }
  // A well-formed id without a note gets a different sentence from a malformed one.
  EXPECT_EQ(refusal(call("get_meeting", R"({"id":"124"})")), "No meeting with that id on this PC.");
}

// The `typed` part of the context comes out as `my_notes`, the asks become `questions` in their
// order, and 61 seconds are given as 1.0 minutes.
TEST_F(Tools, GetMeetingDetail) {
  Note& n = add(MARCH_5, "Acme", "## Notes");
  n.context = json::parse(R"({"typed":"my own","attendees":"Ana"})").value();
  n.asks = {{"Who?", "Ana.", 1, 0.1}, {"When?", "Friday.", 2, 0.1}};
  n.lines = {{"them", "hallo", 61'000, 1}};
  n.seconds = 61;
  store();
  // The text "true" is not the boolean, so this answer has no transcript; nor does the one for the
  // number 1 below.
  auto d = data(call("get_meeting", R"({"id":"1709593200000","include_transcript":"true"})"));
  EXPECT_EQ(json::compact(d),
            R"({"attendees":"Ana","date":"2024-03-05 00:00","id":"1709593200000","kind":"","minutes":1.0,)"
            R"("my_notes":"my own","notes":"## Notes","questions":[{"answer":"Ana.","question":"Who?"},)"
            R"({"answer":"Friday.","question":"When?"}],"title":"Acme"})");
  EXPECT_FALSE(data(call("get_meeting", R"({"id":"1709593200000","include_transcript":1})")).contains("transcript"));
  // The line starts at 61,000 ms, which is written as 01:01, and its speaker number gives the
  // name.
  d = data(call("get_meeting", R"({"id":"1709593200000","include_transcript":true})"));
  EXPECT_EQ(d["transcript"], "[01:01] Speaker 1: hallo");
}

// The limit counts characters, not bytes, and includes the time and the speaker's name. 12
// characters of prefix and 119,988 of speech make exactly 120,000, though they take 239,988 bytes.
TEST_F(Tools, TranscriptCutAt120000Characters) {
  const std::string prefix = "[00:00] Me: ";  // 12 characters before the text
  std::string said;
  for (std::size_t i = 0; i < 120'000 - prefix.size(); ++i) said += "ä";  // two bytes, one character
  add(1, "exact").lines = {{"me", said, 0, std::nullopt}};
  // Two characters over the limit. Both are dropped, so what stays equals the exact transcript,
  // followed by the notice on a line of its own.
  add(2, "long").lines = {{"me", said + "Ω!", 0, std::nullopt}};
  store();
  auto exact = data(call("get_meeting", R"({"id":1,"include_transcript":true})"))["transcript"].get<std::string>();
  EXPECT_EQ(text::char_count(exact), 120'000u);
  EXPECT_EQ(exact.find("shortened"), std::string::npos);
  auto cut = data(call("get_meeting", R"({"id":2,"include_transcript":true})"))["transcript"].get<std::string>();
  EXPECT_EQ(cut, exact + "\n[transcript shortened]");
}

// The window includes its edge: a meeting exactly 14 days old counts, and one a millisecond older
// doesn't. "last week" isn't a date, so the default window applies as if no `since` had been
// given.
TEST_F(Tools, ActionItemsDefaultToTheLastFourteenDays) {
  const std::uint64_t now = MARCH_5 + 20 * DAY;
  add(now - 14 * DAY, "Acme", "## Next steps\n- Send report\n- Book room\n");
  add(now - 14 * DAY - 1, "Old", "## Next steps\n- Too old\n");
  add(now - DAY, "Globex", "## Action items\n* Call Bo\n");
  store();
  auto items = data(call("list_action_items", R"({"since":"last week"})"))["action_items"];
  // Two items from Acme and one from Globex. The newer meeting comes first, and items of one
  // meeting keep the order of its notes.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::compact(items[0]),
            fmt::format(R"({{"date":"2024-03-24 00:00","id":"{}","item":"Call Bo","meeting":"Globex"}})", now - DAY));
  EXPECT_EQ(items[1]["item"], "Send report");
  EXPECT_EQ(items[2]["item"], "Book room");

  // A valid `since` replaces the fourteen days, which brings back the older meeting; the query
  // then leaves out the other two.
  items = data(call("list_action_items", R"({"since":"2024-03-01","query":"old"})"))["action_items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["item"], "Too old");
}

}  // namespace
}  // namespace pelimo::mcp
