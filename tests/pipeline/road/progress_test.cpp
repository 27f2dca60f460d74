// What the transcription reports while audio flows, and which errors read as
// the service being out of reach.
#include <gtest/gtest.h>

#include "road_fixture.h"

namespace pelimo::pipeline::test {
namespace {

using Progress = RoadFixture;

TEST_F(Progress, TextGoesToThePillAndLevelAsItsOwnEvent) {
  report_progress(app, cloud::Progress::text("hello wor"));
  report_progress(app, cloud::Progress::level(0.25f));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::compact(events[0].payload), R"({"state":"listening","text":"hello wor"})");
  EXPECT_EQ(events[1].window, "pill");
  EXPECT_EQ(events[1].event, "level");
  EXPECT_EQ(events[1].payload, 0.25);
}

// The service sends its last words in answer to the end of the audio, after
// the keys were let go: the pill already says "thinking" and must not go back
// to "listening" before "done".
TEST_F(Progress, WordsHeardAfterTheReleaseStayOutOfThePill) {
  send(hotkey::event::Start{hotkey::Mode::Dictate, false});
  ASSERT_EQ(calls.size(), 1u);
  auto progress = calls[0].progress;
  progress(cloud::Progress::text("he was"));
  advance(std::chrono::milliseconds(800));
  send(hotkey::event::Stop{});
  progress(cloud::Progress::text("he was here"));
  progress(cloud::Progress::level(0.5f));
  hear(words("he was here"));

  // Level updates still reach the pill window.
  auto levels = shell.events_named("level");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].payload, 0.5);

  std::vector<std::string> states;
  for (const auto& p : pills()) {
    std::string state = p["state"];
    if (p.contains("text")) state += ":" + p["text"].get<std::string>();
    states.push_back(state);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"listening:", "listening:he was", "thinking", "done"}));
}

TEST(ConnectionError, MatchesTheWholeChainIgnoringCase) {
  struct Case {
    Error error;
    bool expected;
  };
  for (const auto& c : {Case{Error("Couldn't reach Pelimo. Check your connection."), true},
                        Case{Error("Connection refused").context("Something went wrong. Try again."), true},
                        Case{Error("DNS lookup failed"), true}, Case{Error("TLS handshake"), true},
                        Case{Error("Please sign in to Pelimo again."), false},
                        Case{Error("no audio captured"), false}}) {
    EXPECT_EQ(is_connection_error(c.error), c.expected) << c.error.chain();
  }
}

}  // namespace
}  // namespace pelimo::pipeline::test
