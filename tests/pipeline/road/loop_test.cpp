// The dictation loop driven event by event on a fake clock.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "road_fixture.h"

namespace pelimo::pipeline::test {
namespace {

using namespace std::chrono_literals;
using hotkey::Mode;
namespace ev = hotkey::event;

// A step of a scenario: an event, or time passing while the key is held.
struct Step {
  // A step uses one of the two fields: press() leaves the wait at zero, hold() leaves the event
  // empty.
  std::optional<hotkey::HotkeyEvent> event;
  std::chrono::milliseconds wait{0};
};
Step press(hotkey::HotkeyEvent e) { return {std::move(e), 0ms}; }
Step hold(std::chrono::milliseconds d) { return {std::nullopt, d}; }

// The lists are compared whole, so an extra pill or log line fails a scenario just as a missing
// one does.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> pills;      // the "state" of every pill object, in order
  std::vector<std::string> log_lines;  // every log line, in order
  bool busy;
  bool recording;  // a session is still current
};

// GoogleTest finds this by argument-dependent lookup and prints the scenario's name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class LoopScenarios : public RoadFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(LoopScenarios, PillsLogAndBusyFlag) {
  const auto& s = GetParam();
  for (const auto& step : s.steps) {
    if (step.event) send(*step.event);
    // Zero after a press, so events that follow each other directly happen at the same instant of
    // the fake clock.
    advance(step.wait);
  }
  EXPECT_EQ(pill_states(), s.pills);
  EXPECT_EQ(logs, s.log_lines);
  // The flag and the session are checked apart because they end at different times: Stop ends the
  // session at once, while the flag stays taken until the delivery is over.
  EXPECT_EQ(busy(), s.busy);
  EXPECT_EQ(loop->session() != nullptr, s.recording);
}

// A private dictation logs this line with ", private" at its end, so the exact comparison also
// shows that these scenarios are not private.
const std::string kOpen = "recording: mic open at 48000 Hz, target app TextEdit";
// One line for both reasons. The loop sees only that the flag is taken, whether by a running
// recording or by an unfinished delivery.
const std::string kRefused = "ignored: already recording or still finishing the last one";

// An unlocked recording shorter than 300 ms counts as a tap: 299 ms goes to "idle", 300 ms to
// "thinking". A lock lifts that limit, whether it came with Start (100 ms) or later (50 ms). No
// scenario answers the transcription, so those that finish stay at "thinking" with the flag taken
// and no current session.
INSTANTIATE_TEST_SUITE_P(
    Road, LoopScenarios,
    ::testing::Values(
        Scenario{"TapAt299msIsDiscarded",
                 {press(ev::Start{Mode::Dictate, false}), hold(299ms), press(ev::Stop{})},
                 {"listening", "idle"},
                 {"shortcut: Start { mode: Dictate, locked: false }", kOpen, "shortcut: Stop"},
                 false,
                 false},
        Scenario{"StopAt300msFinishes",
                 {press(ev::Start{Mode::Dictate, false}), hold(300ms), press(ev::Stop{})},
                 {"listening", "thinking"},
                 {"shortcut: Start { mode: Dictate, locked: false }", kOpen, "shortcut: Stop"},
                 true,
                 false},
        Scenario{"HandsFreeStoppedEarlyFinishes",
                 {press(ev::Start{Mode::Dictate, true}), hold(100ms), press(ev::Stop{})},
                 {"listening", "thinking"},
                 {"shortcut: Start { mode: Dictate, locked: true }", kOpen, "shortcut: Stop"},
                 true,
                 false},
        Scenario{"LockedLaterAlsoFinishes",
                 {press(ev::Start{Mode::Dictate, false}), press(ev::Lock{}), hold(50ms), press(ev::Stop{})},
                 {"listening", "listening", "thinking"},
                 {"shortcut: Start { mode: Dictate, locked: false }", kOpen, "shortcut: Lock", "shortcut: Stop"},
                 true,
                 false},
        Scenario{"StartWhileRecordingIsRefused",
                 {press(ev::Start{Mode::Dictate, false}), press(ev::Start{Mode::Command, true})},
                 {"listening"},
                 {"shortcut: Start { mode: Dictate, locked: false }", kOpen,
                  "shortcut: Start { mode: Command, locked: true }", kRefused},
                 true,
                 true},
        Scenario{"StartWhileFinishingIsRefused",
                 {press(ev::Start{Mode::Dictate, false}), hold(1s), press(ev::Stop{}),
                  press(ev::Start{Mode::Dictate, false})},
                 {"listening", "thinking"},
                 {"shortcut: Start { mode: Dictate, locked: false }", kOpen, "shortcut: Stop",
                  "shortcut: Start { mode: Dictate, locked: false }", kRefused},
                 true,
                 false},
        Scenario{"CancelGoesIdle",
                 {press(ev::Start{Mode::Dictate, true}), hold(60s), press(ev::Cancel{})},
                 {"listening", "idle"},
                 {"shortcut: Start { mode: Dictate, locked: true }", kOpen, "shortcut: Cancel"},
                 false,
                 false},
        Scenario{"EventsWithoutASessionOnlyLog",
                 {press(ev::Stop{}), press(ev::Cancel{}), press(ev::Lock{}), press(ev::SwitchToCommand{}),
                  press(ev::CopyLast{}), press(ev::PasteLast{})},
                 {},
                 {"shortcut: Stop", "shortcut: Cancel", "shortcut: Lock", "shortcut: SwitchToCommand",
                  "shortcut: CopyLast", "shortcut: PasteLast"},
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

using DictationLoop = RoadFixture;

// Only the first pill carries "start", the sounds setting and the private mark. Later ones send
// just what can change, the latch and the mode, and the switch to Command Mode keeps the latch.
TEST_F(DictationLoop, LockAndSwitchPillsCarryTheLatchAndMode) {
  send(ev::Start{Mode::Dictate, false});
  send(ev::Lock{});
  send(ev::SwitchToCommand{});
  auto p = pills();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(json::compact(p[0]), R"({"state":"listening","start":true,"text":"","mode":"dictate","locked":false,"sounds":true,"private":false})");
  EXPECT_EQ(json::compact(p[1]), R"({"state":"listening","locked":true,"mode":"dictate"})");
  EXPECT_EQ(json::compact(p[2]), R"({"state":"listening","locked":true,"mode":"command"})");
  // The running transcription keeps the formatting it started with; delivery reads the new mode.
  ASSERT_EQ(calls.size(), 1u);
  // The call was made at Start, when the mode was still Dictate, so it has a format. A recording
  // started in Command Mode sends none.
  EXPECT_TRUE(calls[0].format.has_value());
  advance(1s);
  send(ev::Stop{});
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"thinking","mode":"command"})");
}

TEST_F(DictationLoop, FailedStartConsumesAnIdAndClearsEverything) {
  // An error with two layers: the pill shows just the outer sentence, while the log gets the whole
  // chain with the cause.
  mic_failures.push_back(Error("the device is busy").context("microphone unavailable"));
  send(ev::Start{Mode::Dictate, false});
  EXPECT_EQ(loop->session(), nullptr);
  EXPECT_FALSE(busy());
  // Counts the times the loop itself ended a recording, as it does here and on an auto-stop. A
  // Cancel from the keys doesn't add to it.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"error","text":"microphone unavailable"})");
  EXPECT_EQ(logs.back(), "couldn't start recording: microphone unavailable: the device is busy");

  send(ev::Start{Mode::Dictate, false});
  ASSERT_NE(loop->session(), nullptr);
  // The failed start used up id 1. Ids are not handed out again, which lets a late timer tell its
  // own session from a newer one.
  EXPECT_EQ(loop->session()->id, 2u);
}

TEST_F(DictationLoop, SignedOutShowsTheMainWindowAndNeverOpensTheMicrophone) {
  token.reset();
  send(ev::Start{Mode::Dictate, false});
  // The sign-in check has to come before the microphone is opened, so a signed-out user is never
  // recorded.
  EXPECT_TRUE(mics_opened.empty());
  EXPECT_EQ(shell.show_main_calls(), 1);
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"error","text":"Sign in to Pelimo to start dictating"})");
  EXPECT_FALSE(busy());
}

TEST_F(DictationLoop, StartWhileFinishingWaitsForTheDeliveryThenGetsTheNextId) {
  send(ev::Start{Mode::Dictate, false});
  advance(1s);
  send(ev::Stop{});
  send(ev::Start{Mode::Dictate, false});
  // Stop has already ended the first session and the second Start was refused, so there is none,
  // although the flag is still taken.
  EXPECT_EQ(loop->session(), nullptr);
  hear(words("hello there"));
  EXPECT_FALSE(busy());
  send(ev::Start{Mode::Dictate, false});
  ASSERT_NE(loop->session(), nullptr);
  // The refused Start took no id: the first session had 1 and this one has 2.
  EXPECT_EQ(loop->session()->id, 2u);
}

TEST_F(DictationLoop, AutoStopAfter1200sStopsOnlyItsOwnSession) {
  send(ev::Start{Mode::Dictate, true});
  ASSERT_EQ(sleeping.size(), 1u);
  // 1200 s, or 20 minutes, in milliseconds. The sleep is requested at Start, one for each session.
  EXPECT_EQ(sleeping[0].d, std::chrono::milliseconds(1'200'000));
  // Moving the clock and firing the timer are two separate acts in this fixture, so both are
  // needed to play the passing of 20 minutes.
  advance(1200s);
  wake(1200s);
  EXPECT_EQ(resets, 1);
  // The auto-stop takes the same way as a Stop from the keys, down to the log line.
  EXPECT_EQ(logs.back(), "shortcut: Stop");
  EXPECT_EQ(pill_states().back(), "thinking");
  hear(words("long dictation"));
  EXPECT_EQ(pastes.size(), 1u);

  // The first timer of a session that ended early fires during a later one.
  send(ev::Start{Mode::Dictate, false});  // id 2, its own timer
  advance(1s);
  send(ev::Cancel{});
  send(ev::Start{Mode::Dictate, false});  // id 3
  // A stale timer must leave no trace, so the log length is compared and not just the session.
  const auto lines = logs.size();
  // This timer carries id 2 while session 3 is current. If it stopped whatever was running, the
  // new recording would be cut short.
  wake(1200s);  // id 2's timer
  EXPECT_EQ(logs.size(), lines);
  EXPECT_NE(loop->session(), nullptr);
  EXPECT_EQ(resets, 1);
}

TEST_F(DictationLoop, TheSessionHoldsTheBusyFlagUntilItsDeliveryHasEnded) {
  dictate(words("hello there"));
  // The fixture notes the flag at the moment a line is logged. Asking busy() afterwards couldn't
  // show that it was still held while the delivery wrote its records.
  EXPECT_EQ(busy_when_logged(kOpen), true);
  EXPECT_EQ(busy_when_logged("inserted 2 words (paste ok)"), true) << "freed before the records were written";
  EXPECT_FALSE(busy());
}

TEST_F(DictationLoop, AFlagHeldElsewhereRefusesTheStartAndNoEndedSessionFreesIt) {
  // A dictation runs its course, then another action (a workspace switch) takes the flag.
  dictate(words("hello there"));
  // Takes the same flag the loop uses, so the loop can't tell this holder from a dictation of its
  // own.
  auto elsewhere = app::BusyGuard::try_take(state->busy);
  ASSERT_TRUE(elsewhere.has_value());

  send(ev::Start{Mode::Dictate, false});
  EXPECT_EQ(loop->session(), nullptr);
  // The one microphone is that of the finished dictation; the refused start opened none.
  EXPECT_EQ(mics_opened.size(), 1u);
  EXPECT_EQ(logs.back(), kRefused);
  // Neither the refused start, nor events without a session, nor the ended
  // session's own auto-stop let go of the other holder's flag.
  send(ev::Stop{});
  send(ev::Cancel{});
  // Fires the auto-stop of the dictation that ended long ago. Its session no longer owns the flag,
  // so it must not free it.
  wake(1200s);
  EXPECT_TRUE(busy());

  elsewhere->release();
  send(ev::Start{Mode::Dictate, false});
  EXPECT_NE(loop->session(), nullptr);
  EXPECT_TRUE(busy());
}

TEST_F(DictationLoop, CancelStopsTheTranscriptionAndNeverDelivers) {
  send(ev::Start{Mode::Dictate, true});
  advance(30s);
  send(ev::Cancel{});
  // Plays a service answer that comes in after the cancel. It must find nobody waiting: no paste,
  // no pill after "idle" and no "transcribed" line.
  hear(words("should never arrive"));
  EXPECT_EQ(transcriptions_cancelled, 1);
  EXPECT_TRUE(pastes.empty());
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"listening", "idle"}));
  EXPECT_EQ(count_logs("transcribed"), 0u);
}

TEST_F(DictationLoop, CommandModeSendsTheSelectionAndPastesTheAnswer) {
  selection = "teh draft";
  dictate(words("fix the spelling"), Mode::Command);
  ASSERT_EQ(calls.size(), 1u);
  // No format is asked for, because the spoken words are an instruction and not text to be pasted.
  EXPECT_FALSE(calls[0].format.has_value());
  ASSERT_EQ(commands.size(), 1u);
  // The command refers back to the turn that the transcription was given.
  EXPECT_EQ(commands[0].turn, "turn-1");
  EXPECT_EQ(commands[0].instruction, "fix the spelling");
  EXPECT_EQ(commands[0].selection, "teh draft");
  EXPECT_EQ(commands[0].app, "TextEdit");
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "Rewritten text.");
  auto p = pills();
  EXPECT_EQ(json::compact(p[1]), R"({"state":"thinking","mode":"command"})");
  // The two words are those of the pasted answer, "Rewritten text."; the spoken instruction has
  // three.
  EXPECT_EQ(json::compact(p.back()),
            R"({"state":"done","words":2,"cost":0.0012,"sounds":true,"instruction":null,"milestone":null,"actions":[]})");
  EXPECT_EQ(state->history.get().front().kind, "command");
  EXPECT_FALSE(busy());
}

TEST_F(DictationLoop, CapturedKeysGoToTheMainWindowWithoutALogLine) {
  // An empty set of keys is passed on too, as "[]", and not dropped.
  send(ev::Captured{{}});
  send(ev::Captured{{17, 65}});
  auto sent = shell.events_named("shortcut-captured");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::compact(sent[0].payload), "[]");
  EXPECT_EQ(json::compact(sent[1].payload), "[17,65]");
  EXPECT_TRUE(logs.empty());
}

TEST_F(DictationLoop, CopyAndPasteLastUseTheLastDeliveryElseTheNewestHistoryItem) {
  // With neither a delivery nor a history there is nothing to copy, and the shortcut does nothing:
  // no toast and no error.
  send(ev::CopyLast{});
  EXPECT_TRUE(copies.empty());
  EXPECT_TRUE(pills().empty());

  state->history.set({settings::HistoryItem{1, "Mail", "from history", "from history", "dictation", 2, 0}});
  send(ev::CopyLast{});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], "from history");
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"toast","text":"Copied your last dictation"})");

  // From here on both sources are filled, and the last delivery has to win over the history item.
  state->last_delivered.set("just delivered");
  // A text and a process id that differ from what the paste will record, so the checks below can
  // tell a fresh record from this old one.
  state->recent_paste.set(app::RecentPaste{"older text", 7, clock.steady_now()});
  send(ev::PasteLast{});
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "just delivered");
  EXPECT_FALSE(pastes[0].press_return);
  // What it pasted now lies before the caret in the foreground window.
  ASSERT_TRUE(state->recent_paste.get().has_value());
  EXPECT_EQ(state->recent_paste.get()->text, "just delivered");
  EXPECT_EQ(state->recent_paste.get()->pid, 42);

  // A paste that failed leaves the recent paste as it was.
  paste_result = Error("no clipboard");
  state->last_delivered.set("not pasted");
  send(ev::PasteLast{});
  ASSERT_EQ(pastes.size(), 2u);
  EXPECT_EQ(state->recent_paste.get()->text, "just delivered");
}

TEST_F(DictationLoop, RunFeedsTheLoopFromTheShortcutChannel) {
  auto [sender, receiver] = hotkey::make_channel(io.get_executor());
  // The loop takes over the receiving end and handles the events in the order they were sent. It
  // goes on waiting for more, so the test starts it detached and doesn't wait for it to return.
  auto task = run(road, std::move(receiver));
  asio::co_spawn(io, std::move(task), asio::detached);
  sender.send(ev::Captured{{18}});
  sender.send(ev::Start{Mode::Dictate, false});
  settle();
  EXPECT_EQ(shell.events_named("shortcut-captured").size(), 1u);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"listening"}));
  // 100 ms without a lock is a tap, so the Stop below gives "idle" and frees the flag without a
  // transcription.
  advance(100ms);
  sender.send(ev::Stop{});
  settle();
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"listening", "idle"}));
  EXPECT_FALSE(busy());
}

}  // namespace
}  // namespace pelimo::pipeline::test
