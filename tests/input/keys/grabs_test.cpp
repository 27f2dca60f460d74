// Which keys the key source grabs, and how the engine keeps the source's
// grabs in step with its bindings.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "input/keys/engine.h"
#include "input/keys/grabs.h"

namespace pelimo::hotkey {
namespace {

struct GrabRow {
  const char* name;
  Bindings bindings;
  std::vector<Vk> grabs;
};

void PrintTo(const GrabRow& c, std::ostream* os) { *os << c.name; }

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

TEST_P(GrabKeys, NonModifiersOfEveryBindingAndAllOfCancel) {
  EXPECT_EQ(grab_keys(GetParam().bindings), GetParam().grabs) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, GrabKeys,
    ::testing::Values(
        // Control+Option, +Space, +Command; Shift+Option+Z, +X; Escape.
        GrabRow{"the defaults grab Escape, Space, X and Z", Bindings::defaults(), {27, 32, 88, 90}},
        GrabRow{"a modifier is grabbed only as part of cancel", only({17, 18}, {16, 18}, {17, 91}, {16, 75}), {16, 75}},
        GrabRow{"a key of several bindings once, ascending, buttons and F-keys too",
                only({17, 4}, {17, 4, 32}, {112}, {27}), {4, 27, 32, 112}},
        GrabRow{"nothing bound, nothing grabbed", only({}, {}, {}, {}), {}}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// A key source that records what it is told and lets the test play its keys.
struct RecordingSource : platform::KeySource {
  platform::KeySink* sink = nullptr;
  std::vector<std::vector<Vk>> grabs;
  void run(platform::KeySink& s) override { sink = &s; }
  void grab(std::vector<Vk> keys) override { grabs.push_back(std::move(keys)); }
};

struct AllDown : KeyState {
  bool physically_down(Vk) const override { return true; }
};

struct Attached {
  boost::asio::io_context io;
  FakeClock clock;
  AllDown keys;
  Engine engine{clock};
  HotkeyReceiver receiver;
  RecordingSource source;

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
  EXPECT_EQ(a.source.grabs, (std::vector<std::vector<Vk>>{{27, 32, 88, 90}}));

  Bindings b;
  b.dictate = {17, 75};
  a.engine.set_bindings(b);
  ASSERT_EQ(a.source.grabs.size(), 2u);
  EXPECT_EQ(a.source.grabs[1], (std::vector<Vk>{27, 32, 75, 88, 90}));

  // The source's key changes reach the engine and come back as its answer.
  EXPECT_FALSE(a.source.sink->handle(17, true, false));
  EXPECT_TRUE(a.source.sink->handle(75, true, false));
  EXPECT_EQ(a.receiver.try_receive(), std::optional<HotkeyEvent>(event::Start{Mode::Dictate, false}));
}

TEST(Attach, BeforeTheEngineStartsNothingIsGrabbedUntilItDoes) {
  Attached a;
  a.engine.attach(a.source);
  EXPECT_EQ(a.source.sink, &a.engine);
  EXPECT_TRUE(a.source.grabs.empty());
  a.start(Bindings::defaults());
  EXPECT_EQ(a.source.grabs, (std::vector<std::vector<Vk>>{{27, 32, 88, 90}}));
}

}  // namespace
}  // namespace pelimo::hotkey
