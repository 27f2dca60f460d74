// Written notes and questions against a scripted service: the transcript the
// service reads, the exact request bodies, and what is stored afterwards.
#include "notes/writing.h"

#include <gtest/gtest.h>

#include "cloud/rest/request.h"
#include "service_fixture.h"

namespace pelimo::notes {
namespace {

using pelimo::testing::run;

// 2025-03-03T02:30:00Z: a Monday in UTC, Sunday evening five hours west.
constexpr std::uint64_t SUNDAY_EVENING = 1'740'969'000'000;

// The first two lines share a speaker and merge into one paragraph. The last two are both "them"
// but only one has a speaker number, so they stay apart.
std::vector<Line> four_lines() {
  return {{"me", "Hi", 0, std::nullopt},
          {"me", "there", 1'500, std::nullopt},
          {"them", "Hello", 61'000, 2u},
          {"them", "Yes", 62'000, std::nullopt}};
}

// A run ends when the speaker or the speaker number changes, and it carries the time of its first
// line. The number is ignored for "me", as the 4 in the third case shows. Times are cut down to
// whole seconds, so 999 ms reads 00:00, and minutes run past 59 instead of turning into hours:
// 4,503,000 ms is 4503 s, or 75:03.
TEST(WriterTranscript, GroupsRunsOfOneSpeaker) {
  struct Case {
    std::vector<Line> lines;
    std::string text;
  } cases[] = {
      {{}, ""},
      {four_lines(), "[00:00] Me: Hi there\n[01:01] Them (speaker 2): Hello\n[01:02] Them: Yes"},
      {{{"me", "a", 0, 4u}, {"them", "b", 1'000, std::nullopt}, {"me", "c", 2'000, std::nullopt}},
       "[00:00] Me: a\n[00:01] Them: b\n[00:02] Me: c"},
      {{{"them", "a", 0, std::nullopt}, {"them", "b", 999, 1u}, {"them", "c", 5'000, 1u}},
       "[00:00] Them: a\n[00:00] Them (speaker 1): b c"},
      {{{"them", "late", 4'503'000, std::nullopt}}, "[75:03] Them: late"},
  };
  for (const auto& c : cases) EXPECT_EQ(writer_transcript(c.lines), c.text);
}

class Writing : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    state.settings.with([](settings::Settings& s) {
      s.display_name = "Ana";
      s.vocabulary = {"Pelimo", "Quill"};
    });
    // The date sent to the service is local. Five hours west turns 02:30 on Monday, March 3 into
    // 21:30 on Sunday, March 2, so a body built from UTC would show the wrong day.
    clock.set_offset_seconds(-5 * 3600);
  }
  // The id doubles as the creation time in milliseconds, from which the date in the context is
  // taken. Each call builds a fresh, equal note, which lets the tests use meeting() again as the
  // expected value after a call has changed its own copy.
  Note meeting() {
    Note n;
    n.id = SUNDAY_EVENING;
    n.kind = "meeting";
    n.title = "Untitled notes";
    n.lines = four_lines();
    n.permit = "p1";
    n.context = {{"attendees", {"Bo"}}, {"typed", "agenda"}, {"event", {{"title", "Sync"}}}};
    return n;
  }
  json::Value standup() { return {{"id", "t1"}, {"name", "Standup"}, {"prompt", "Be brief"}}; }
};

TEST_F(Writing, SendsTheExactBodyAndStoresTheAnswer) {
  cloud::WORKSPACE.store(7);  // never sent with a write
  Note note = meeting();
  put(note);
  client->answer(200, R"({"notes":"## Done","title":"Weekly sync"})");
  // Moves the clock off its starting value, so that the updated time checked below can only come
  // from the moment of the write.
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(run(write(app, note, standup())).ok());

  const auto sent = client->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://api.test/v1/notes");
  EXPECT_EQ(sent[0].timeout, std::chrono::seconds(180));
  // The whole body is compared as text, so an added, lost or renamed key fails here. Keys come out
  // in alphabetical order, and "file" is sent as null although the note's context has no such key.
  EXPECT_EQ(*sent[0].body,
            R"({"context":{"attendees":["Bo"],"date":"Sunday, March 2, 2025","event":{"title":"Sync"},"file":null,)"
            R"("me":"Ana","typed":"agenda","vocabulary":["Pelimo","Quill"]},"kind":"meeting","permit":"p1",)"
            R"("template":{"id":"t1","name":"Standup","prompt":"Be brief"},)"
            R"("transcript":"[00:00] Me: Hi there\n[01:01] Them (speaker 2): Hello\n[01:02] Them: Yes"})");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent[0].headers, (Headers{{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}));

  // Only notes, title, template and updated differ from the note before the write. The permit
  // stays, so the same note can be written again.
  Note expected = meeting();
  expected.notes = "## Done";
  expected.title = "Weekly sync";
  expected.template_ = standup();
  expected.updated = static_cast<std::uint64_t>(testing::NOW) + 5'000;
  // The caller's note and the stored copy must both carry the answer; write() changes its argument
  // as well as the store.
  EXPECT_EQ(note, expected);
  EXPECT_EQ(stored(note.id), expected);
}

// An upload gets an empty date even though its id is a valid time. A context that is an array
// instead of an object gives nulls but still a date, and an id too large to be a usable time gives
// an empty date instead of an error. A "typed" value that is no text is passed on unchanged. A
// cleared display name is sent as "", not as null.
TEST_F(Writing, ContextFallsBackToNullsAndEmptyTexts) {
  state.settings.with([](settings::Settings& s) { s.display_name.clear(); });
  struct Case {
    std::string kind;
    std::uint64_t id;
    json::Value context;
    std::string context_text;
  } cases[] = {
      {"upload",
       SUNDAY_EVENING,
       {{"file", "call.m4a"}},
       R"({"attendees":null,"date":"","event":null,"file":"call.m4a","me":"","typed":null,)"
       R"("vocabulary":["Pelimo","Quill"]})"},
      {"meeting", SUNDAY_EVENING, json::Value::array({1}),
       R"({"attendees":null,"date":"Sunday, March 2, 2025","event":null,"file":null,"me":"","typed":null,)"
       R"("vocabulary":["Pelimo","Quill"]})"},
      {"thinking",
       18'000'000'000'000'000'000ull,
       {{"typed", 3}},
       R"({"attendees":null,"date":"","event":null,"file":null,"me":"","typed":3,"vocabulary":["Pelimo","Quill"]})"},
  };
  for (const auto& c : cases) {
    Note note = meeting();
    note.kind = c.kind;
    note.id = c.id;
    note.context = c.context;
    // Writing accepts a note without lines and sends an empty transcript, whereas asking about
    // such a note is refused.
    note.lines.clear();
    client->answer(200, "{}");
    ASSERT_TRUE(run(write(app, note, standup())).ok()) << c.kind;
    const std::string body = *client->sent().back().body;
    // Context is the first key in the sorted body and "kind" the next, so cutting at ",\"kind\""
    // leaves exactly the context to compare.
    EXPECT_EQ(body.substr(0, body.find(",\"kind\"")), "{\"context\":" + c.context_text) << c.kind;
    EXPECT_NE(body.find(R"("transcript":"")"), std::string::npos);
  }
}

// The service's own sentence is shown only when "error" is a string. The number 7 and the empty
// body fall back to the general sentence, and a 302 counts as a failure like a 500. The
// transport's own text, "Connection refused", does not appear in the sentence.
TEST_F(Writing, FailuresLeaveTheNoteAsItWas) {
  struct Case {
    std::optional<std::uint16_t> status;  // none: the transport fails
    std::string body;
    std::string sentence;
  } cases[] = {
      {std::nullopt, "", "Couldn't reach Pelimo. Check your connection."},
      {403, R"({"error":"That recording can't be written up any more."})",
       "That recording can't be written up any more."},
      {500, R"({"error":7})", "Couldn't write the notes. Try again."},
      {302, "", "Couldn't write the notes. Try again."},
  };
  for (const auto& c : cases) {
    Note note = meeting();
    put(note);
    if (c.status)
      client->answer(*c.status, c.body);
    else
      client->fail("Connection refused");
    auto written = run(write(app, note, standup()));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().sentence(), c.sentence);
    // Neither the caller's note nor the stored one may be half changed, since the user can try
    // again with the same note.
    EXPECT_EQ(note, meeting());
    EXPECT_EQ(stored(note.id), meeting());
  }

  // Without a permit the write is refused before the network is used, which the unchanged request
  // count proves.
  Note spent = meeting();
  spent.permit.reset();
  const auto before = client->sent().size();
  auto refused = run(write(app, spent, standup()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sentence(), "These notes can't be rewritten anymore.");
  EXPECT_EQ(client->sent().size(), before);
}

// An unreadable body with status 200 counts as an answer without fields: the notes become empty
// and the title becomes "Notes" instead of staying "Untitled notes". The note was not put in the
// store first, so write() does not depend on a stored copy.
TEST_F(Writing, AnAnswerThatIsNoJsonStillWrites) {
  Note note = meeting();
  client->answer(200, "<html>");
  ASSERT_TRUE(run(write(app, note, standup())).ok());
  EXPECT_EQ(stored(note.id).notes, "");
  EXPECT_EQ(stored(note.id).title, "Notes");
}

TEST_F(Writing, RewriteAnswersTheCommittedNote) {
  put(meeting());
  client->answer(200, R"({"notes":"N","title":"T"})");
  auto answer = run(notes_rewrite(app, SUNDAY_EVENING, standup()));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["title"], "T");
  EXPECT_EQ((*answer)["template"]["name"], "Standup");
  // The returned JSON must match the note as stored after the write, not the one loaded before it.
  // Passing both sides through text and parsing them again compares them as plain values.
  EXPECT_EQ(json::Value::parse(json::compact(*answer)),
            json::Value::parse(json::compact(to_json(stored(SUNDAY_EVENING)))));

  auto gone = run(notes_rewrite(app, 42, standup()));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().sentence(), "That note is gone.");
}

class Asking : public Writing {};

TEST_F(Asking, SendsTheLastSixAsksAndStoresTheNewOne) {
  cloud::WORKSPACE.store(12);
  Note note = meeting();
  note.notes = "## N";
  // Asking needs no permit, unlike writing; the body then carries "permit":null.
  note.permit.reset();
  // Seven earlier asks are one more than is sent, so the history must start at q2 and end at q7,
  // oldest first.
  for (int i = 1; i <= 7; ++i) note.asks.push_back({"q" + std::to_string(i), "a" + std::to_string(i), 1, 0});
  put(note);
  client->answer(200, R"({"answer":"Bo","cost":0.25})");
  clock.advance(std::chrono::seconds(3));
  auto answer = run(notes_ask(app, note.id, "  Who came?\n"));
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  // The question is trimmed before it is sent, stored and returned. The time is the clock's start
  // plus the 3 s advanced above, and the keys keep the order q, a, at, cost instead of being
  // sorted.
  EXPECT_EQ(json::compact(*answer), R"({"q":"Who came?","a":"Bo","at":1700000003000,"cost":0.25})");

  const auto sent = client->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://api.test/v1/notes/ask");
  EXPECT_EQ(sent[0].timeout, std::chrono::seconds(90));
  EXPECT_EQ(*sent[0].body,
            R"({"context":{"me":"Ana","vocabulary":["Pelimo","Quill"]},)"
            R"("history":[{"a":"a2","q":"q2"},{"a":"a3","q":"q3"},{"a":"a4","q":"q4"},{"a":"a5","q":"q5"},)"
            R"({"a":"a6","q":"q6"},{"a":"a7","q":"q7"}],"kind":"meeting","note":"## N","permit":null,)"
            R"("question":"Who came?",)"
            R"("transcript":"[00:00] Me: Hi there\n[01:01] Them (speaker 2): Hello\n[01:02] Them: Yes"})");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The workspace goes out as a header on an ask, while a write leaves it out even when one is
  // set.
  EXPECT_EQ(sent[0].headers,
            (Headers{{"Authorization", "Bearer tok"}, {"X-Workspace-Id", "12"}, {"Content-Type", "application/json"}}));
  const Note after = stored(note.id);
  // The limit of six applies to the request only. All seven old asks stay in the note and the new
  // one is added as the eighth.
  ASSERT_EQ(after.asks.size(), 8u);
  EXPECT_EQ(after.asks.back(), (Ask{"Who came?", "Bo", 1'700'000'003'000, 0.25}));
  EXPECT_EQ(after.updated, 1'700'000'003'000u);
}

// An empty session still sends the Authorization header, with nothing after "Bearer ". The
// workspace set by an earlier test must not carry over, or the header list would gain
// X-Workspace-Id. An answer that is not JSON counts as an empty answer with cost 0, not as a
// failure.
TEST_F(Asking, FirstQuestionWithoutWorkspaceOrSession) {
  keychain->seed("Pelimo", "session", "");
  put(meeting());
  client->answer(200, "not json");
  auto answer = run(notes_ask(app, SUNDAY_EVENING, "Why?"));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["a"], "");
  EXPECT_EQ((*answer)["cost"], 0.0);
  const auto sent = client->sent();
  const std::string body = *sent[0].body;
  EXPECT_NE(body.find(R"("history":[],"kind":"meeting","note":"","permit":"p1")"), std::string::npos) << body;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent[0].headers, (Headers{{"Authorization", "Bearer "}, {"Content-Type", "application/json"}}));
}

TEST_F(Asking, FailuresStoreNothing) {
  // A stored note without lines, so that "no transcript" can be told apart from "gone", for which
  // id 42 is never stored.
  Note silent = meeting();
  silent.id = 5;
  silent.lines.clear();
  put(silent);
  put(meeting());
  struct Case {
    std::uint64_t id;
    std::optional<std::uint16_t> status;
    std::string body;
    std::string sentence;
  } cases[] = {
      {42, std::nullopt, "", "That note is gone."},
      {5, std::nullopt, "", "This note has no transcript to ask about."},
      {SUNDAY_EVENING, std::nullopt, "", "Couldn't reach Pelimo. Check your connection."},
      {SUNDAY_EVENING, 400, R"({"error":"Ask a question."})", "Ask a question."},
      {SUNDAY_EVENING, 502, "", "Couldn't answer right now. Try again."},
  };
  for (const auto& c : cases) {
    const auto before = client->sent().size();
    // Only the cases for the meeting reach the service; the other two must fail before a request
    // is made, so the count may not rise for them.
    const bool asked = c.id == SUNDAY_EVENING;
    if (asked && c.status)
      client->answer(*c.status, c.body);
    else if (asked)
      client->fail("Connection refused");
    auto answer = run(notes_ask(app, c.id, "Why?"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().sentence(), c.sentence);
    EXPECT_EQ(client->sent().size(), before + (asked ? 1 : 0));
  }
  // No ask was added and the updated time did not move, over all the failures together.
  EXPECT_EQ(stored(SUNDAY_EVENING), meeting());
}

}  // namespace
}  // namespace pelimo::notes
