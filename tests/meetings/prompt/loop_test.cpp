#include "meetings/prompt/loop.h"

#include <gtest/gtest.h>

#include "meetings/prompt/prompt_fixture.h"
#include "support/run_awaitable.h"

namespace pelimo::meetings {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t T0 = 1'700'000'000'000;  // the fake clock's start, Unix ms

boost::asio::awaitable<std::vector<Call>> answer(std::vector<Call> calls) { co_return calls; }
boost::asio::awaitable<bool> answer(bool yes) { co_return yes; }
boost::asio::awaitable<std::vector<calendar::Event>> answer(std::vector<calendar::Event> events) { co_return events; }

calendar::Event event(std::string id, std::string title, std::int64_t start, std::int64_t end,
                      bool with_people = true) {
  calendar::Event e{"google", std::move(id), std::move(title), start, end, {}, std::nullopt};
  if (with_people) e.attendees.push_back({"Ana", "ana@example.com"});
  return e;
}

// A scripted timeline: each `tick` moves the clock one second and runs one
// pass, as the loop does, with whatever the ports say at that moment.
class Timeline : public PromptTest {
 protected:
  Timeline() {
    ports.detect = [this] { return detect; };
    ports.calls = [this] {
      ++scans;
      return answer(calls);
    };
    ports.recording = [this] { return recording; };
    ports.calendar_connected = [this] { return answer(connected); };
    ports.upcoming = [this] {
      ++refreshes;
      return answer(calendar);
    };
  }

  // Runs passes until `second` seconds after the start (the first at 1 s).
  void until(int second) {
    while (elapsed < second) {
      clock.advance(1s);
      ++elapsed;
      testing::run(pass(app, detector, ports));
    }
  }
  std::int64_t now_ms() const { return clock.unix_ms(); }

  bool detect = true;
  std::vector<Call> calls;
  bool recording = false;
  bool connected = false;
  std::vector<calendar::Event> calendar;
  int scans = 0;
  int refreshes = 0;
  int elapsed = 0;
  Detector detector;
  Ports ports;
};

TEST_F(Timeline, ACallIsOfferedOnceAndItsPromptLeavesTenSecondsAfterItStops) {
  calls = {{"Zoom"}};
  until(5);  // capturing from 1 s to 5 s
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Zoom/null"}));
  calls.clear();
  until(14);
  EXPECT_EQ(pill_states().size(), 1u) << "still shown 9 s after the last capture";
  until(15);
  EXPECT_EQ(pill_states().back(), "meeting-end");
  until(19);
  calls = {{"Zoom"}};  // forgotten only at 20 s: not offered again yet
  until(19 + 1);
  EXPECT_EQ(pill_states().size(), 2u);
}

TEST_F(Timeline, ACallThatStoppedFifteenSecondsIsOfferedAgain) {
  calls = {{"Zoom"}};
  until(5);
  calls.clear();
  until(20);  // last seen at 5 s, forgotten at 20 s
  calls = {{"Zoom"}};
  until(21);
  EXPECT_EQ(pill_states(),
            (std::vector<std::string>{"meeting/detected/Zoom/null", "meeting-end", "meeting/detected/Zoom/null"}));
}

TEST_F(Timeline, EveryPromptLeavesAfterFortyFiveSeconds) {
  calls = {{"Teams"}};  // keeps capturing throughout
  until(1);
  until(45);
  EXPECT_EQ(pill_states().size(), 1u);
  until(46);  // shown at 1 s
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Teams/null", "meeting-end"}));
  until(120);
  EXPECT_EQ(pill_states().size(), 2u) << "a call still capturing is not offered again";
}

TEST_F(Timeline, SwitchingDetectionOffWithdrawsThePromptAndDoesNothingElse) {
  calls = {{"Zoom"}};
  connected = true;
  until(3);
  const int scans_before = scans;
  const int refreshes_before = refreshes;
  detect = false;
  calls = {{"Zoom"}, {"Slack"}};
  until(70);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Zoom/null", "meeting-end"}));
  EXPECT_EQ(scans, scans_before);
  EXPECT_EQ(refreshes, refreshes_before);
}

TEST_F(Timeline, NothingIsOfferedWhileNotesAreRecorded) {
  calendar = {event("e1", "Planning", T0 + 10'000, T0 + 3'600'000)};
  connected = true;
  calls = {{"Zoom"}};
  until(1);
  ASSERT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Zoom/Planning"}));
  recording = true;
  calls = {{"Zoom"}, {"Discord"}};
  until(2);
  EXPECT_EQ(pill_states().back(), "meeting-end") << "an open prompt leaves when recording starts";
  until(40);
  recording = false;
  until(60);  // Discord keeps capturing after the recording: still not offered
  EXPECT_EQ(pill_states().size(), 2u);
  EXPECT_EQ(refreshes, 1) << "the calendar is not read while recording";
  calls = {{"Zoom"}};
  until(75);  // Discord unseen since 60 s: forgotten at 75 s
  calls = {{"Zoom"}, {"Discord"}};
  until(76);
  EXPECT_EQ(pill_states().back(), "meeting/detected/Discord/Planning");
}

TEST_F(Timeline, AStartingEventWithPeopleOrALinkIsOfferedOnceInItsWindow) {
  connected = true;
  auto linked = event("linked", "Review", T0 + 61'000 + 30'000, T0 + 3'600'000, false);
  linked.join_url = "https://zoom.us/j/123";
  calendar = {
      event("alone", "Focus time", T0 + 5'000, T0 + 3'600'000, false),  // no link, nobody else
      event("people", "Standup", T0 + 2'000, T0 + 900'000),
      linked,  // its window opens at 31 s
  };
  until(1);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/starting/null/Standup"}));
  until(30);
  EXPECT_EQ(pill_states().size(), 1u);
  until(31);
  EXPECT_EQ(pill_states().back(), "meeting/starting/null/Review");
  until(200);
  EXPECT_EQ(pill_states(),
            (std::vector<std::string>{"meeting/starting/null/Standup", "meeting/starting/null/Review", "meeting-end"}));
}

TEST_F(Timeline, AStartingWindowEndsNinetySecondsAfterTheStart) {
  connected = true;
  calendar = {
      event("late", "Retro", T0 - 90'000 + 1'000 - 1, T0 + 900'000)};  // start + 90 s falls before the first pass
  until(1);
  EXPECT_TRUE(pill_states().empty());
  calendar = {event("edge", "Retro", T0 - 90'000 + 61'000, T0 + 900'000)};  // start + 90 s is exactly the pass at 61 s
  until(61);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/starting/null/Retro"}));
}

TEST_F(Timeline, ACallDuringAnEventTakesItsTitleAndTheEventIsNotOfferedAgain) {
  connected = true;
  calendar = {event("sync", "Weekly sync", T0 + 240'000, T0 + 4'000'000)};  // current from 4 minutes before
  calls = {{"Safari"}};
  until(1);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Safari/Weekly sync"}));
  until(400);  // through the event's starting window
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Safari/Weekly sync", "meeting-end"}));
}

TEST_F(Timeline, OfTwoEventsEquallyNearTheEarlierInTheListIsCurrent) {
  connected = true;
  calendar = {event("a", "First", T0 + 1'000 - 120'000, T0 + 900'000),
              event("b", "Second", T0 + 1'000 + 120'000, T0 + 900'000)};
  calls = {{"Zoom"}};
  until(1);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"meeting/detected/Zoom/First"}));
}

TEST_F(Timeline, TheCalendarIsReadOnceAMinuteAndKeptWhenNothingIsConnected) {
  connected = true;
  calendar = {event("later", "Board", T0 + 150'000, T0 + 3'600'000)};
  until(1);
  EXPECT_EQ(refreshes, 1);
  connected = false;
  calendar.clear();  // would empty the cache if it were read
  until(130);
  EXPECT_EQ(refreshes, 1);
  // The cached event's window opens at 90 s.
  EXPECT_EQ(pill_states().front(), "meeting/starting/null/Board");
  connected = true;
  until(181);
  EXPECT_EQ(refreshes, 2) << "attempts at 61 s and 121 s found nothing connected; 181 s reads again";
}

}  // namespace
}  // namespace pelimo::meetings
