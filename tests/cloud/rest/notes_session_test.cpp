/*
 * Checks the three calls of a note-taking session: start, upload of samples, and finish. Each
 * returns either a value or an error with a flag that says whether trying again makes sense, and
 * the tests pin both. The fixture signs in beforehand, so a test that needs to be signed out has
 * to empty the stored session. Start insists on a proper id, while upload and finish accept a
 * success whose body they can't read.
 */
#include "cloud/rest/notes_session.h"

#include <gtest/gtest.h>

#include "cloud/rest/request.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

class NotesSession : public testing::KeychainTest {
 protected:
  void SetUp() override {
    KeychainTest::SetUp();
    keychain->seed("Pelimo", "session", "tok");
  }
};

TEST_F(NotesSession, WithoutASessionNothingIsSent) {
  // An empty token counts as no session at all.
  keychain->seed("Pelimo", "session", "");
  FakeHttpClient client;
  const std::int16_t samples[] = {1};
  auto started = run(notes_start(client, 0, "meeting", "en", {}, std::nullopt));
  auto uploaded = run(notes_upload(client, 0, "s1", samples, 0, 0, 1.0));
  auto finished = run(notes_finish(client, 0, "s1"));
  // The three results hold different value types but share one failure type, so pointers to the
  // failures can go through one loop. Repeating the call can't help until someone signs in, hence
  // no retry.
  for (const RetryableError* f : {&started.failure(), &uploaded.failure(), &finished.failure()}) {
    EXPECT_EQ(f->error.sentence(), "Sign in to Pelimo to take notes");
    EXPECT_FALSE(f->retry);
  }
  EXPECT_TRUE(client.sent().empty());
}

TEST_F(NotesSession, FailuresCarryTheirRetryFlag) {
  // No answer, 429, 500 and 503 may be retried, while 400, 401 and 404 may not. The service's
  // sentence is used when the body is an object with a string error, except for 401, which has its
  // own. The array ["Busy"] gives the general sentence here, although read_api_error would accept
  // it.
  struct Case {
    std::optional<std::uint16_t> status;  // none: no answer at all
    const char* body;
    std::string sentence;
    bool retry;
  } cases[] = {
      {std::nullopt, "", std::string("Couldn't reach Pelimo. Check your connection."), true},
      {401, R"({"error":"Expired"})", std::string("Please sign in to Pelimo again."), false},
      {429, "", std::string("Something went wrong. Try again."), true},
      {503, R"({"error":"Busy"})", "Busy", true},
      {500, R"(["Busy"])", std::string("Something went wrong. Try again."), true},
      {404, R"({"error":"Busy"})", "Busy", false},
      {400, "<html>", std::string("Something went wrong. Try again."), false},
  };
  for (const auto& c : cases) {
    FakeHttpClient client;
    if (c.status)
      client.answer(*c.status, c.body);
    else
      client.fail("Connection refused");
    auto finished = run(notes_finish(client, 0, "s1"));
    ASSERT_FALSE(finished.ok()) << c.body;
    EXPECT_EQ(finished.failure().error.sentence(), c.sentence) << c.body;
    EXPECT_EQ(finished.failure().retry, c.retry) << c.body;
    // No causes are attached, even when the transport failed. The plain request call differs and
    // keeps the client's text as a cause.
    EXPECT_TRUE(finished.failure().error.causes().empty());
  }
}

TEST_F(NotesSession, StartNeedsAStringId) {
  FakeHttpClient client;
  client.answer(200, R"({"session":"x"})");
  auto started = run(notes_start(client, 0, "meeting", "en", {}, std::nullopt));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.failure().error.sentence(), "unexpected response");
  // A success without a string id may be tried again, unlike the missing session above.
  EXPECT_TRUE(started.failure().retry);
}

TEST_F(NotesSession, UploadReadsLinesAsAWhole) {
  // A line is either a pair of start and text or an object with those names. The speaker may be
  // null or absent, but otherwise must be a whole number from 0 up, and unknown members such as
  // "x" are ignored. One bad line discards the whole list: in the second row the good pair
  // [1.5,"hi"] is lost because the object after it has no text.
  struct Case {
    const char* body;
    std::vector<NotesUtterance> lines;
  } cases[] = {
      {R"({"lines":[[1.5,"hi"],{"start":2,"text":"yo","speaker":null},{"start":3,"text":"ok","speaker":2,"x":1}]})",
       {{1.5, "hi", std::nullopt}, {2.0, "yo", std::nullopt}, {3.0, "ok", 2u}}},
      {R"({"lines":[[1.5,"hi"],{"start":2}]})", {}},
      {R"({"lines":[[1.5,"hi",1,2]]})", {}},
      {R"({"lines":[{"start":1,"text":"a","speaker":-1}]})", {}},
      {R"({"lines":[{"start":1,"text":"a","speaker":1.5}]})", {}},
      {R"({"lines":{}})", {}},
      {"", {}},
  };
  const std::int16_t samples[] = {0};
  for (const auto& c : cases) {
    FakeHttpClient client;
    client.answer(200, c.body);
    auto lines = run(notes_upload(client, 0, "s1", samples, 0, 0, 1.0));
    // An unreadable body is still a success with no lines, so a caller can't tell it from an
    // upload in which nothing was said.
    ASSERT_TRUE(lines.ok()) << c.body;
    EXPECT_EQ(lines.value(), c.lines) << c.body;
  }
}

TEST_F(NotesSession, FinishReadsPermitAndCostAsTheyCome) {
  // Permit and cost are read separately, and a wrong type gives none or 0 without failing the
  // call. The cost is taken as it stands, so 2 stays 2.0 and is not divided into millionths as in
  // the local format answer.
  struct Case {
    const char* body;
    std::optional<std::string> permit;
    double cost;
  } cases[] = {
      {R"({"permit":"p1","cost":2})", "p1", 2.0},
      {R"({"cost":0.42})", std::nullopt, 0.42},
      {R"({"permit":5,"cost":"1"})", std::nullopt, 0.0},
      {"", std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    FakeHttpClient client;
    client.answer(200, c.body);
    // The id contains a slash to show that it is escaped into a single path segment, "s%2F1".
    auto finished = run(notes_finish(client, 42, "s/1"));
    ASSERT_TRUE(finished.ok()) << c.body;
    EXPECT_EQ(finished.value().permit, c.permit);
    EXPECT_DOUBLE_EQ(finished.value().cost, c.cost);
    const auto sent = client.sent().at(0);
    EXPECT_EQ(sent.url, "https://api.test/v1/notes/sessions/s%2F1/finish");
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(sent.timeout, std::chrono::seconds(90));
  }
}

TEST(SampleBytes, AreLittleEndian) {
  const std::int16_t samples[] = {1, -2, 0x1234};
  // The low byte comes first: 1 gives 01 00, -2 is FFFE and gives FE FF, and 0x1234 gives 34 12.
  // The length is passed because the zero byte would otherwise end the string after one character.
  EXPECT_EQ(sample_bytes(samples), std::string("\x01\x00\xFE\xFF\x34\x12", 6));
}

}  // namespace
}  // namespace pelimo::cloud
