// Which keys the key source grabs, and how the engine keeps the source's
// grabs in step with its bindings.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "input/keys/engine.h"
#include "input/keys/grabs.h"

namespace pelimo::hotkey {
namespace {

using platform::Grabs;
using platform::KeyGrab;
using G = std::vector<KeyGrab>;

// The expected grabs are compared as a vector, so each row must list them in the order grab_keys
// returns: by key code, then by modifiers, as {4, {17}} before {4, {18}}.
struct GrabRow {
  const char* name;
  Bindings bindings;
  bool recording;
  G grabs;
};

void PrintTo(const GrabRow& c, std::ostream* os) { *os << c.name; }

// Command and paste_last are emptied by hand because a default-constructed Bindings already
// carries shortcuts, which would add grabs the row doesn't list.
Bindings only(Keys dictate, Keys hands_free, Keys copy_last, Keys cancel) {
  Bindings b;
  b.dictate = std::move(dictate);
  b.hands_free = std::move(hands_free);
  b.command = {};
  b.paste_last = {};
  b.copy_last = std::move(copy_last);
  b.cancel = std::move(cancel);
  return b;
}

class GrabKeys : public ::testing::TestWithParam<GrabRow> {};

TEST_P(GrabKeys, EachKeyUnderItsOwnBindingsModifiers) {
  EXPECT_EQ(grab_keys(GetParam().bindings, GetParam().recording), GetParam().grabs) << GetParam().name;
}

// The defaults: Control+Option, +Space, +Command; Shift+Option+Z, +X; Escape.
const G DEFAULT_IDLE = {{32, {17, 18}}, {88, {16, 18}}, {90, {16, 18}}};

// Bindings made of modifiers alone, such as {17, 18}, add no grab while idle. In the fourth row
// {18, 4, 32} gives both 4 and 32 under 18, since a key that is no modifier is not listed as one
// for the other, and {17, 4} and {4, 17} give the same grab, kept once. Recording adds cancel's
// keys, there the bare 17. Tests are named by index because the row names hold spaces and commas,
// which gtest does not accept in a test name.
INSTANTIATE_TEST_SUITE_P(
    Bindings, GrabKeys,
    ::testing::Values(
        GrabRow{"idle, the defaults grab Space, X and Z under their modifiers only", Bindings::defaults(), false,
                DEFAULT_IDLE},
        GrabRow{"recording adds Escape alone", Bindings::defaults(), true,
                {{27, {}}, {32, {17, 18}}, {88, {16, 18}}, {90, {16, 18}}}},
        GrabRow{"a modifier is grabbed only as part of cancel, under cancel's other modifiers",
                only({17, 18}, {16, 18}, {17, 91}, {16, 75}), true, {{16, {}}, {75, {16}}}},
        GrabRow{"the same key under different modifiers twice, the same grab once; buttons and F-keys too",
                only({17, 4}, {18, 4, 32}, {112}, {4, 17}), false,
                {{4, {17}}, {4, {18}}, {32, {18}}, {112, {}}}},
        GrabRow{"the same key under different modifiers twice, the same grab once (recording)",
                only({17, 4}, {18, 4, 32}, {112}, {4, 17}), true,
                {{4, {17}}, {4, {18}}, {17, {}}, {32, {18}}, {112, {}}}},
        GrabRow{"nothing bound, nothing grabbed", only({}, {}, {}, {}), true, {}}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// A key source that records what it is told and lets the test play its keys.
struct RecordingSource : platform::KeySource {
  // Null until the engine attaches; tests send their key changes through it.
  platform::KeySink* sink = nullptr;
  std::vector<Grabs> grabs;
  void run(platform::KeySink& s) override { sink = &s; }
  void grab(Grabs g) override { grabs.push_back(std::move(g)); }
};

// Claims that every key is held, so no key a test has pressed can look released through this
// state.
struct AllDown : KeyState {
  bool physically_down(Vk) const override { return true; }
};

// The clock is declared before the engine, whose initializer takes it; the engine goes on reading
// it, so advancing it here changes what the engine sees.
struct Attached {
  boost::asio::io_context io;
  FakeClock clock;
  AllDown keys;
  Engine engine{clock};
  HotkeyReceiver receiver;
  RecordingSource source;

  // Each call makes a new channel and replaces the receiver, so a second call restarts the same
  // engine with its source still attached.
  void start(Bindings b) {
    auto [tx, rx] = make_channel(io.get_executor());
    receiver = std::move(rx);
    engine.start(std::move(tx), std::move(b), keys);
  }
};

TEST(Attach, TheSourceGrabsTheBindingsKeysAgainOnEveryChangeAndFeedsTheEngine) {
  Attached a;
  a.start(Bindings::defaults());
  a.engine.attach(a.source);
  ASSERT_EQ(a.source.sink, &a.engine);
  EXPECT_EQ(a.source.grabs, (std::vector<Grabs>{{DEFAULT_IDLE, false}}));

  // Only dictate changes. The other fields keep their default shortcuts, which is why 32, 88 and
  // 90 are expected again next to the new 75 under 17.
  Bindings b;
  b.dictate = {17, 75};
  a.engine.set_bindings(b);
  ASSERT_EQ(a.source.grabs.size(), 2u);
  EXPECT_EQ(a.source.grabs[1].keys,
            (G{{32, {17, 18}}, {75, {17}}, {88, {16, 18}}, {90, {16, 18}}}));

  // The source's key changes reach the engine and come back as its answer.
  EXPECT_FALSE(a.source.sink->handle(17, true, false));
  // Key 17 alone completes nothing and is answered with false; 75 completes {17, 75}, is answered
  // with true and queues the Start.
  EXPECT_TRUE(a.source.sink->handle(75, true, false));
  EXPECT_EQ(a.receiver.try_receive(), std::optional<HotkeyEvent>(event::Start{Mode::Dictate, false}));
}

TEST(Attach, EscapeIsGrabbedOnlyWhileADictationRecords) {
  Attached a;
  a.start(Bindings::defaults());
  a.engine.attach(a.source);
  // Looks only at the latest grabs the source was told, so it needs at least one earlier grab
  // call: back() on an empty vector is undefined.
  const auto escape_grabbed = [&] {
    const auto& keys = a.source.grabs.back().keys;
    return std::find(keys.begin(), keys.end(), KeyGrab{27, {}}) != keys.end();
  };
  EXPECT_FALSE(escape_grabbed());
  a.source.sink->handle(17, true, false);
  a.source.sink->handle(18, true, false);  // Start
  EXPECT_TRUE(escape_grabbed());
  const auto told = a.source.grabs.size();
  a.source.sink->handle(18, true, false);  // a repeat changes nothing, so the source is not woken
  EXPECT_EQ(a.source.grabs.size(), told);
  a.source.sink->handle(18, false, false);  // Stop
  EXPECT_FALSE(escape_grabbed());
  // Hands-free, then the loop ends the dictation on its own.
  a.source.sink->handle(18, true, false);
  // Key 17 is still held from the start of the test, so pressing 18 began a new dictation and 32
  // completes the hands-free {17, 18, 32}.
  a.source.sink->handle(32, true, false);
  EXPECT_TRUE(escape_grabbed());
  a.engine.reset();
  EXPECT_FALSE(escape_grabbed());
}

TEST(Attach, ACaptureGrabsTheKeyboardUntilItEndsWhicheverWayItEnds) {
  Attached a;
  a.start(Bindings::defaults());
  a.engine.attach(a.source);
  const auto keyboard = [&] { return a.source.grabs.back().keyboard; };
  EXPECT_FALSE(keyboard());
  a.engine.begin_capture();
  EXPECT_TRUE(keyboard());
  a.engine.end_capture();
  EXPECT_FALSE(keyboard());

  // Ended by the release of a captured key.
  a.engine.begin_capture();
  a.source.sink->handle(17, true, false);
  EXPECT_TRUE(keyboard());
  a.source.sink->handle(17, false, false);
  EXPECT_FALSE(keyboard());

  // Ended by the first key change after ten seconds.
  a.engine.begin_capture();
  // One millisecond past ten seconds, so the result doesn't depend on whether the limit itself
  // still counts.
  a.clock.advance(std::chrono::milliseconds(10001));
  a.source.sink->handle(75, true, false);
  EXPECT_FALSE(keyboard());

  // Ended by a fresh start of the engine.
  a.engine.begin_capture();
  a.start(Bindings::defaults());
  EXPECT_FALSE(keyboard());
}

// Attaching before the start hands over the sink but no grabs. The start then sends the same
// single set as in the opposite order, so either order of the two calls works.
TEST(Attach, BeforeTheEngineStartsNothingIsGrabbedUntilItDoes) {
  Attached a;
  a.engine.attach(a.source);
  EXPECT_EQ(a.source.sink, &a.engine);
  EXPECT_TRUE(a.source.grabs.empty());
  a.start(Bindings::defaults());
  EXPECT_EQ(a.source.grabs, (std::vector<Grabs>{{DEFAULT_IDLE, false}}));
}

}  // namespace
}  // namespace pelimo::hotkey
