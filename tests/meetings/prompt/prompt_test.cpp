/*
 * Checks the life of the one prompt that can be on screen. show puts it there under an id, and it
 * leaves through hide, meeting_take or meeting_dismiss, the last two acting only on the id now
 * shown. Taking it also leaves its event waiting for a single meeting_pending call. That state
 * outlives a test, which is why the fixture clears it before and after each one.
 */
#include "meetings/prompt/prompt.h"

#include <thread>

#include <gtest/gtest.h>

#include "meetings/calendar/calendar_fixture.h"
#include "meetings/prompt/prompt_fixture.h"

namespace pelimo::meetings {
namespace {

using namespace std::chrono_literals;

calendar::Event standup() {
  return calendar::Event{"google",
                         "ev1",
                         "Standup",
                         1'700'000'000'000,
                         1'700'000'900'000,
                         {{"Ana", "ana@example.com"}},
                         "https://meet.google.com/abc-defg-hij"};
}

TEST_F(PromptTest, ShowAndHideTellThePillAndItsClicks) {
  testing::LogTail log;
  show(app, "detected", Call{"Zoom"}, standup());
  clock.advance(2s);
  // Replacing a prompt sends no "meeting-end" for the old one: the pill gets three events in all,
  // and its clicks are switched on twice but off once.
  show(app, "starting", std::nullopt, std::nullopt);  // replaces the first
  hide(app);
  hide(app);  // nothing on screen: nothing sent

  const auto events = shell.events_named("pill");
  ASSERT_EQ(events.size(), 3u);
  // The id is the clock's Unix time in ms when the prompt was shown, so the second one, two
  // seconds later, is 2000 higher.
  EXPECT_EQ(json::compact(events[0].payload),
            R"({"app":"Zoom","id":1700000000000,"kind":"detected","state":"meeting","title":"Standup"})");
  EXPECT_EQ(json::compact(events[1].payload),
            R"({"app":null,"id":1700000002000,"kind":"starting","state":"meeting","title":null})");
  EXPECT_EQ(json::compact(events[2].payload), R"({"id":1700000002000,"state":"meeting-end"})");
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"meeting detected: Zoom", "meeting starting: calendar"}));
}

TEST_F(PromptTest, TakingTheShownPromptOpensTheMainWindowAndWaitsOnce) {
  show(app, "detected", Call{"Zoom"}, standup());
  const auto id = showing()->id;

  // A click can arrive after its prompt was replaced; an id that doesn't match must change
  // nothing.
  meeting_take(app, id + 1);  // not the prompt on screen
  EXPECT_TRUE(showing().has_value());
  EXPECT_EQ(shell.show_main_calls(), 0);
  EXPECT_FALSE(meeting_pending().has_value());

  meeting_take(app, id);
  EXPECT_FALSE(showing().has_value());
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(shell.show_main_calls(), 1);
  EXPECT_EQ(shell.events_named("meeting-take").size(), 1u);
  EXPECT_EQ(shell.events_named("pill").size(), 1u);  // no "meeting-end": the pill already left it

  auto pending = meeting_pending();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(
      json::compact(*pending),
      R"({"event":{"provider":"google","id":"ev1","title":"Standup","start":1700000000000,"end":1700000900000,)"
      R"("attendees":[{"name":"Ana","email":"ana@example.com"}],"join_url":"https://meet.google.com/abc-defg-hij"}})");
  // Reading the waiting event also clears it, so it can't be handed out twice.
  EXPECT_FALSE(meeting_pending().has_value());

  meeting_take(app, id);  // already taken
  EXPECT_EQ(shell.show_main_calls(), 1);
  EXPECT_FALSE(meeting_pending().has_value());
}

TEST_F(PromptTest, APromptWithoutEventIsPendingWithNull) {
  show(app, "detected", Call{"Slack"}, std::nullopt);
  meeting_take(app, showing()->id);
  auto pending = meeting_pending();
  ASSERT_TRUE(pending.has_value());
  // Unlike an empty optional, which means nothing was taken, this says a prompt was taken that had
  // no event.
  EXPECT_EQ(json::compact(*pending), R"({"event":null})");
}

TEST_F(PromptTest, DismissingTakesOnlyTheShownPromptAway) {
  show(app, "detected", Call{"Zoom"}, std::nullopt);
  const auto id = showing()->id;
  meeting_dismiss(app, id - 1);
  EXPECT_TRUE(showing().has_value());
  meeting_dismiss(app, id);
  EXPECT_FALSE(showing().has_value());
  // Like taking, dismissing switches the clicks off but sends no "meeting-end", and this hide must
  // not send one late.
  hide(app);  // already gone: nothing more for the pill
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Zoom/null"}));
  EXPECT_FALSE(meeting_pending().has_value());
  EXPECT_EQ(shell.show_main_calls(), 0);
}

TEST_F(PromptTest, EachPromptLeavesOnceWhenTheLoopAndTheCommandsRace) {
  shell.add_window("main");
  constexpr int kPrompts = 300;
  std::thread loop([&] {
    for (int i = 0; i < kPrompts; ++i) {
      // Gives each prompt an id of its own, so a command holding the id of an earlier prompt can't
      // end a later one.
      clock.advance(1ms);
      show(app, "detected", Call{"Zoom"}, std::nullopt);
      hide(app);
    }
  });
  std::thread commands([&] {
    for (int i = 0; i < kPrompts * 4; ++i) {
      // Even rounds dismiss, odd ones take. The prompt may be gone by the time the call is made,
      // which then has to do nothing.
      if (auto shown = showing()) (i % 2 ? meeting_take : meeting_dismiss)(app, shown->id);
      (void)meeting_pending();
    }
  });
  loop.join();
  commands.join();

  // Every prompt was withdrawn, taken or dismissed: exactly one of them.
  std::size_t ended = 0;
  for (const auto& state : pill_states()) ended += state == "meeting-end" ? 1 : 0;
  std::size_t off = 0;
  for (bool on : shell.clickable_calls()) off += on ? 0 : 1;
  // Each way of leaving switches the clicks off once, so 300 prompts give exactly 300, whichever
  // thread wins. More would mean that a prompt ended twice.
  EXPECT_EQ(off, static_cast<std::size_t>(kPrompts));
  // Only an upper bound, since a dismissed prompt sends neither event: with 10 dismissed, the two
  // counts add up to 290.
  EXPECT_LE(ended + shell.events_named("meeting-take").size(), static_cast<std::size_t>(kPrompts));
  EXPECT_FALSE(showing().has_value());
}

}  // namespace
}  // namespace pelimo::meetings
