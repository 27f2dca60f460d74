// The shortcut engine's step, driven by scripted key changes.
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "input/keys/engine.h"

namespace pelimo::hotkey {
namespace {

// Keys count as physically down unless the test says their release was lost.
struct ScriptedKeys : KeyState {
  // The engine asks again at later changes, so a test may fill this after the engine has started.
  std::set<Vk> lost;
  bool physically_down(Vk key) const override { return !lost.count(key); }
};

// One key change and the answer handle must give to it; true means the application does not get
// the key.
struct Step {
  Vk key;
  bool down;
  bool swallow;  // the expected answer
  bool mouse = false;
};
// P is a press and R a release; MP and MR are the same for mouse buttons. Swallowing defaults to
// false, so the tables spell out only the swallowed steps.
Step P(Vk k, bool swallow = false) { return {k, true, swallow}; }
Step R(Vk k, bool swallow = false) { return {k, false, swallow}; }
Step MP(Vk k, bool swallow = false) { return {k, true, swallow, true}; }
Step MR(Vk k, bool swallow = false) { return {k, false, swallow, true}; }

constexpr Vk CTRL = 17, OPT = 18, SHIFT = 16, CMD = 91, SPACE = 32, ESC = 27, K = 75, Z = 90;

// The engine is declared after the clock and keys it uses, so they outlive it.
struct Fixture {
  boost::asio::io_context io;
  FakeClock clock;
  ScriptedKeys keys;
  Engine engine{clock};
  HotkeyReceiver receiver;

  explicit Fixture(Bindings b = Bindings::defaults()) {
    auto [tx, rx] = make_channel(io.get_executor());
    receiver = std::move(rx);
    engine.start(std::move(tx), std::move(b), keys);
  }
  // Empties the channel, so each call returns only the events sent since the call before.
  std::vector<HotkeyEvent> events() {
    std::vector<HotkeyEvent> out;
    while (auto e = receiver.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  // Copies the set inside inspect, because the hook is only reachable there.
  std::set<Vk> held() {
    std::set<Vk> out;
    engine.inspect([&](Hook& h) { out = h.held; });
    return out;
  }
};

using E = std::vector<HotkeyEvent>;
// The second field says whether the dictation starts locked, that is, hands-free.
const HotkeyEvent START{event::Start{Mode::Dictate, false}};
const HotkeyEvent START_COMMAND{event::Start{Mode::Command, false}};
const HotkeyEvent START_LOCKED{event::Start{Mode::Dictate, true}};

// The events are those of the whole run in order, and mods_held is the flag after the last step.
struct Row {
  const char* name;
  Bindings bindings;
  std::vector<Step> steps;
  E events;
  bool mods_held;
};

void PrintTo(const Row& c, std::ostream* os) { *os << c.name; }

Bindings with_dictate(Keys k) {
  Bindings b;
  b.dictate = std::move(k);
  return b;
}

// The rows below copy this and the START constants while they are initialised, so these must stay
// above the table in the same file.
const Bindings D = Bindings::defaults();

// In the first row Control and Option complete 17, 18 and send START. Their repeats find the
// binding already matched and send nothing. Releasing Option breaks it and sends Stop, and
// releasing Control sends nothing more and leaves no modifier held. A key is swallowed when it
// completes a binding and is not a modifier, and then its repeats and release are swallowed too,
// so the application never sees half a key press.
const std::vector<Row> ROWS = {
    {"hold and release dictates once; repeats send nothing and pass",
     D, {P(CTRL), P(OPT), P(CTRL), P(OPT), R(OPT), R(CTRL)}, {START, event::Stop{}}, false},
    {"Command after the dictate keys switches to Command Mode and passes",
     D, {P(CTRL), P(OPT), P(CMD), R(CMD)}, {START, event::SwitchToCommand{}, event::Stop{}}, true},
    {"Command first starts Command Mode directly",
     D, {P(CMD), P(CTRL), P(OPT)}, {START_COMMAND}, true},
    {"a letter while holding cancels and reaches the application",
     D, {P(CTRL), P(OPT), P(K), R(K), R(OPT)}, {START, event::Cancel{}}, true},
    {"Escape while holding cancels because it is not part of the binding, and passes",
     D, {P(CTRL), P(OPT), P(ESC), R(ESC)}, {START, event::Cancel{}}, true},
    {"Space locks hands-free and is swallowed with its repeats and release; Escape cancels swallowed",
     D, {P(CTRL), P(OPT), P(SPACE, true), P(SPACE, true), R(SPACE, true), R(OPT), R(CTRL), P(ESC, true), R(ESC, true)},
     {START, event::Lock{}, event::Cancel{}}, false},
    {"hands-free stops on the dictate keys, then Space starts a locked dictation",
     D, {P(CTRL), P(OPT), P(SPACE, true), R(SPACE, true), R(OPT), R(CTRL), P(CTRL), P(OPT), P(SPACE, true)},
     {START, event::Lock{}, event::Stop{}, START_LOCKED}, true},
    {"Space held before Option completes hands-free at Option: a modifier, so nothing is swallowed",
     D, {P(CTRL), P(SPACE), P(OPT)}, {START_LOCKED}, true},
    {"paste-last swallows Z, its repeat and release; Shift and Option pass",
     D, {P(SHIFT), P(OPT), P(Z, true), P(Z, true), R(Z, true), R(OPT), R(SHIFT)}, {event::PasteLast{}}, false},
    {"copy-last fires once",
     D, {P(SHIFT), P(OPT), P(88, true), R(88, true)}, {event::CopyLast{}}, true},
    {"Escape alone in idle is not looked at",
     D, {P(ESC), R(ESC)}, {}, false},
    {"an unbound middle button passes and is never held",
     D, {P(CTRL), MP(4), MR(4), P(OPT)}, {START}, true},
    {"a bound mouse button is handled like a key and swallowed",
     with_dictate({CTRL, 4}), {P(CTRL), MP(4, true), MR(4, true)}, {START, event::Stop{}}, true},
    {"an empty binding never fires",
     [] { Bindings b; b.copy_last = {}; return b; }(), {P(SHIFT), P(OPT), P(88)}, {}, true},
};

class EngineTable : public ::testing::TestWithParam<Row> {};

TEST_P(EngineTable, SwallowAnswersEventsAndModifierFlag) {
  const Row& row = GetParam();
  Fixture f(row.bindings);
  for (std::size_t i = 0; i < row.steps.size(); ++i) {
    const Step& s = row.steps[i];
    // The step and key are printed because one row checks many answers in a single loop.
    EXPECT_EQ(f.engine.handle(s.key, s.down, s.mouse), s.swallow) << "step " << i << " key " << s.key;
  }
  EXPECT_EQ(f.events(), row.events);
  EXPECT_EQ(f.engine.mods_held(), row.mods_held);
}

// Test names may hold only letters, digits and underscores, so the index stands in for the row's
// sentence, which PrintTo shows.
INSTANTIATE_TEST_SUITE_P(Steps, EngineTable, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(Engine, UnboundMouseButtonNeverEntersHeld) {
  Fixture f;
  EXPECT_FALSE(f.engine.handle(4, true, true));
  EXPECT_EQ(f.held(), std::set<Vk>{});
}

// inspect holds the engine's lock while its callback runs. handle on another thread must give up
// at once instead of waiting; if it waited, the join inside the callback would never return.
TEST(Engine, BusyLockPassesTheKeyUnseen) {
  Fixture f;
  f.engine.handle(CTRL, true, false);
  // Starts as true, so the false checked below must have come from handle.
  bool answer = true;
  f.engine.inspect([&](Hook&) {
    std::thread tap([&] { answer = f.engine.handle(OPT, true, false); });
    tap.join();
  });
  EXPECT_FALSE(answer);
  EXPECT_EQ(f.held(), std::set<Vk>{CTRL});
  EXPECT_TRUE(f.events().empty());
}

// Before start there are no keys or sender to use, so each call must return without effect.
TEST(Engine, NotStartedAnswersPassAndIgnoresEverything) {
  FakeClock clock;
  Engine engine(clock);
  EXPECT_FALSE(engine.handle(CTRL, true, false));
  engine.window_key(CTRL, true);
  engine.begin_capture();
  EXPECT_FALSE(engine.mods_held());
}

TEST(Engine, LostReleaseIsPurgedAtTheNextChange) {
  Fixture f;
  f.engine.handle(CTRL, true, false);
  EXPECT_TRUE(f.engine.mods_held());
  // Control's release never arrives. The next change, K, makes the engine check its held keys
  // first, so Control is gone before K is added.
  f.keys.lost = {CTRL};
  f.engine.handle(K, true, false);
  EXPECT_EQ(f.held(), std::set<Vk>{K});
  EXPECT_FALSE(f.engine.mods_held());
}

// Keys that come through window_key are exempt from the physical check, which would otherwise drop
// both at once.
TEST(Engine, WindowKeysSurviveThePurgeAndFoldSides) {
  Fixture f;
  f.keys.lost = {CTRL, OPT};      // the system never saw them: the main window had them
  f.engine.window_key(162, true);  // right Control
  f.engine.window_key(165, true);  // right Alt
  f.engine.window_key(232, true);  // ignored
  EXPECT_EQ(f.held(), (std::set<Vk>{CTRL, OPT}));
  EXPECT_EQ(f.events(), E{START});
  // 165 was pressed and 164 is released: both fold to 18, so the release still ends the dictation.
  f.engine.window_key(164, false);
  EXPECT_EQ(f.events(), E{event::Stop{}});
}

TEST(Engine, ResetReturnsToIdleSoTheReleaseSendsNothing) {
  Fixture f;
  f.engine.handle(CTRL, true, false);
  f.engine.handle(OPT, true, false);
  // reset forgets the running dictation but not the held keys: Control stays in the set, and
  // Option's release finds nothing to stop.
  f.engine.reset();
  f.engine.handle(OPT, false, false);
  EXPECT_EQ(f.events(), E{START});
  EXPECT_EQ(f.held(), std::set<Vk>{CTRL});
}

TEST(Engine, NewBindingsApplyAndForgetPreviousMatches) {
  Fixture f;
  std::vector<Bindings> seen;
  f.engine.on_bindings([&](const Bindings& b) { seen.push_back(b); });
  f.engine.handle(CTRL, true, false);
  f.engine.handle(OPT, true, false);
  f.engine.handle(OPT, false, false);
  EXPECT_EQ(f.events(), (E{START, event::Stop{}}));
  // Control stays down across the change, so K alone completes the new binding 17, 75, while
  // Option no longer starts anything.
  f.engine.set_bindings(with_dictate({CTRL, K}));
  f.engine.handle(OPT, true, false);
  f.engine.handle(OPT, false, false);
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.engine.handle(K, true, false));
  EXPECT_EQ(f.events(), E{START});
  // Two reports are expected although set_bindings runs once; the second carries the new keys.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].dictate, (Keys{CTRL, K}));
}

TEST(Engine, SecondStartKeepsTheFirstSender) {
  Fixture f;
  auto [tx2, rx2] = make_channel(f.io.get_executor());
  // A second start must not replace the sender, or events would move to a receiver that nobody
  // reads.
  f.engine.start(std::move(tx2), D, f.keys);
  f.engine.handle(CTRL, true, false);
  f.engine.handle(OPT, true, false);
  EXPECT_EQ(f.events(), E{START});
  EXPECT_FALSE(rx2.try_receive());
}

TEST(Engine, EventsWithoutReceiverAreDropped) {
  Fixture f;
  // Sending into a closed channel must not disturb key tracking: Option still passes and the
  // modifiers still count as held.
  f.receiver.close();
  f.engine.handle(CTRL, true, false);
  EXPECT_FALSE(f.engine.handle(OPT, true, false));
  EXPECT_TRUE(f.engine.mods_held());
}

// --- capture ---

TEST(Capture, SwallowsEverythingAndSendsTheKeysAscending) {
  // During a capture handle swallows each change, and only keys pressed since it began are
  // collected. The first release of such a key ends it and sends the collected keys.
  Fixture f;
  f.engine.handle(CTRL, true, false);
  f.engine.handle(OPT, true, false);  // a dictation was being held
  // Throws away the START of the held dictation, so the later checks see only what the capture
  // sends.
  f.events();
  f.engine.begin_capture();
  EXPECT_TRUE(f.engine.handle(OPT, false, false));  // held before the capture: ends nothing
  EXPECT_TRUE(f.engine.handle(K, true, false));
  EXPECT_TRUE(f.engine.handle(OPT, true, false));
  EXPECT_TRUE(f.engine.handle(CTRL, false, false));  // not pressed during the capture
  EXPECT_TRUE(f.engine.handle(CTRL, true, false));
  EXPECT_TRUE(f.events().empty());
  EXPECT_TRUE(f.engine.handle(OPT, false, false));
  // Pressed as 75, 18, 17 but sent as 17, 18, 75.
  EXPECT_EQ(f.events(), (E{event::Captured{{CTRL, OPT, K}}}));
  // The capture has ended: the others' releases are ordinary again and reach the application.
  EXPECT_FALSE(f.engine.handle(K, false, false));
  EXPECT_FALSE(f.engine.handle(CTRL, false, false));
  EXPECT_TRUE(f.events().empty());  // begin_capture put the engine to idle: no Stop
  EXPECT_FALSE(f.engine.mods_held());
}

TEST(Capture, EndCaptureDropsTheKeysSilently) {
  Fixture f;
  f.engine.begin_capture();
  f.engine.handle(K, true, false);
  f.engine.end_capture();
  // K was pressed during the capture, but with the capture over its release is ordinary and
  // passes.
  EXPECT_FALSE(f.engine.handle(K, false, false));
  EXPECT_TRUE(f.events().empty());
}

struct TimeoutRow {
  std::chrono::milliseconds after;
  E events;
  bool swallowed;
};

void PrintTo(const TimeoutRow& c, std::ostream* os) { *os << "after " << c.after.count() << " ms"; }

class CaptureTimeout : public ::testing::TestWithParam<TimeoutRow> {};

TEST_P(CaptureTimeout, FirstChangeAfterTenSecondsEndsItEmpty) {
  Fixture f;
  f.engine.begin_capture();
  // The fake clock jumps, so no real time passes. No timer ends a capture: the limit is looked at
  // when the next change arrives.
  f.clock.advance(GetParam().after);
  EXPECT_EQ(f.engine.handle(K, true, false), GetParam().swallowed);
  EXPECT_EQ(f.events(), GetParam().events);
}

// At exactly 10000 ms the capture still runs and takes K. One millisecond later it ends with an
// empty Captured, and K passes because it is bound to nothing.
INSTANTIATE_TEST_SUITE_P(
    Limit, CaptureTimeout,
    ::testing::Values(TimeoutRow{std::chrono::milliseconds(10000), {}, true},
                      TimeoutRow{std::chrono::milliseconds(10001), {event::Captured{}}, false}));

// Control was held before the capture and still counts after it, so the Option that ends the
// capture also completes 17, 18. The empty Captured must come before START.
TEST(Capture, TimedOutChangeIsHandledAsOrdinaryInput) {
  Fixture f;
  f.engine.handle(CTRL, true, false);
  f.engine.begin_capture();
  f.clock.advance(std::chrono::seconds(11));
  f.engine.handle(OPT, true, false);
  EXPECT_EQ(f.events(), (E{event::Captured{}, START}));
}

TEST(EventText, LogForms) {
  EXPECT_EQ(to_string(START), "Start { mode: Dictate, locked: false }");
  EXPECT_EQ(to_string(HotkeyEvent{event::Start{Mode::Command, true}}), "Start { mode: Command, locked: true }");
  EXPECT_EQ(to_string(HotkeyEvent{event::Stop{}}), "Stop");
  EXPECT_EQ(to_string(HotkeyEvent{event::SwitchToCommand{}}), "SwitchToCommand");
  // The JSON form of a mode is lower case, unlike the log form above.
  EXPECT_EQ(mode_json(Mode::Command), "command");
}

}  // namespace
}  // namespace pelimo::hotkey
