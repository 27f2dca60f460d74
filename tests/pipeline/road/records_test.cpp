// What a delivery leaves behind: history, usage, milestones, the quick-action
// buttons and the pill's clickable window.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "pipeline/road/delivery.h"
#include "road_fixture.h"

namespace pelimo::pipeline::test {
namespace {

using namespace std::chrono_literals;
using hotkey::Mode;

using Records = RoadFixture;

// With privacy on, the history stays empty, so last_text() has to answer from the last delivery
// instead. Usage is still counted and sent.
TEST_F(Records, PrivacyKeepsTheDictationOutOfTheHistoryOnly) {
  state->settings.with([](settings::Settings& s) { s.privacy = true; });
  dictate(words("secret plan"));
  EXPECT_TRUE(state->history.get().empty());
  EXPECT_TRUE(shell.events_named("history-item").empty());
  EXPECT_EQ(last_text(app), "secret plan");
  EXPECT_EQ(state->usage.get().dictations, 1u);
  ASSERT_EQ(shell.events_named("usage").size(), 1u);
  EXPECT_EQ(shell.events_named("usage")[0].payload["dictations"], 1);
}

TEST_F(Records, HistoryItemIsSavedAndSent) {
  dictate(words("hello there"));
  auto items = state->store.history();
  ASSERT_EQ(items.size(), 1u);
  // dictate() moves the clock before the stop and not after it, so the clock still reads the
  // item's time here. The 2 is the word count, and 0.0012 is the cost that words() puts on a
  // billed transcript.
  EXPECT_EQ(items[0], (settings::HistoryItem{static_cast<std::uint64_t>(clock.unix_ms()), "TextEdit", "hello there",
                                             "hello there", "dictation", 2, 0.0012}));
  auto sent = shell.events_named("history-item");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, settings::to_json(items[0]));
  // Read from the store, so this checks the saved usage and not just the copy in memory. The total
  // starts at zero, which makes the exact comparison of doubles hold.
  EXPECT_EQ(state->store.usage().transcribe_cost, 0.0012);
}

TEST_F(Records, HistoryIsCutAt100AndToItsRetention) {
  settings::History full;
  // The list is newest first, one millisecond apart: "old 0" leads and "old 99" ends it. One more
  // item makes 101, so "old 99" falls out and "old 98" becomes the last.
  for (std::uint64_t i = 0; i < 100; ++i) {
    full.push_back({static_cast<std::uint64_t>(clock.unix_ms()) - i, "App", "old " + std::to_string(i), "", "dictation", 2, 0});
  }
  state->history.set(full);
  dictate(words("newest"));
  auto h = state->history.get();
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h.front().text, "newest");
  EXPECT_EQ(h.back().text, "old 98");

  // history_hours 0 keeps one hour; 30 keeps 24.
  for (auto [hours, kept_ms, dropped_ms] : {std::tuple{0u, 59 * 60'000, 61 * 60'000},
                                            std::tuple{30u, 23 * 3'600'000, 25 * 3'600'000}}) {
    state->settings.with([&](settings::Settings& s) { s.history_hours = hours; });
    // The added second roughly offsets the 800 ms that dictate() moves the clock. With 59 minutes
    // the old item is 59 min less 0.2 s old when the new one is saved, well inside the hour; 61
    // minutes is well outside it.
    const auto now = static_cast<std::uint64_t>(clock.unix_ms()) + 1000;
    state->history.set({{now - kept_ms, "App", "kept", "", "dictation", 1, 0},
                        {now - dropped_ms, "App", "dropped", "", "dictation", 1, 0}});
    dictate(words("again"));
    auto texts = state->history.get();
    // The new dictation at index 0 and the kept item at index 1. For 30 hours this shows the cap
    // at 24: the item of 25 hours goes although it is younger than 30.
    ASSERT_EQ(texts.size(), 2u) << hours;
    EXPECT_EQ(texts[1].text, "kept");
  }
}

TEST_F(Records, MilestoneIsLoggedSentAndShown) {
  // Two more words make 1001, so the count passes 1000 without landing on it. What gets reported
  // is the threshold, 1000, and not the total.
  state->usage.with([](settings::Usage& u) { u.words = 999; });
  dictate(words("two words"));
  EXPECT_EQ(count_logs("milestone: 1000 words"), 1u);
  auto sent = shell.events_named("milestone");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, 1000);
  EXPECT_EQ(pills().back()["milestone"], 1000);
  // The insertion line is still the last one, so the milestone has to be logged before it.
  EXPECT_EQ(logs.back(), "inserted 2 words (paste ok)");
}

TEST_F(Records, UsageCountsCommandModeAsACommand) {
  dictate(words("shorten this"), Mode::Command);
  auto u = state->usage.get();
  // at() throws if the day has no entry, so this also checks that the count is filed under the
  // clock's local date.
  EXPECT_EQ(u.daily.at(clock.local_date()).commands, 1u);
  EXPECT_EQ(state->history.get().front().kind, "command");
}

struct ActionCase {
  const char* name;
  DeliveryKind kind;
  bool press_enter;
  std::string label;
  bool turn;
  std::string heard;
  std::string final_text;
  std::vector<std::string> actions;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name on a
// failure instead of the raw bytes.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

class QuickActionList : public RoadFixture, public ::testing::WithParamInterface<ActionCase> {};

// Calls quick_actions() directly on a hand-built delivery, so no dictation runs. The road is
// needed because the function takes it as an argument.
TEST_P(QuickActionList, OfferedOnlyForPlainDictation) {
  const auto& c = GetParam();
  Delivered d;
  d.kind = c.kind;
  d.press_enter = c.press_enter;
  d.label = c.label;
  if (c.turn) d.turn = "t";
  d.heard_stripped = c.heard;
  d.final_text = c.final_text;
  EXPECT_EQ(quick_actions(*road, d), c.actions);
}

using V = std::vector<std::string>;
// The rewrites need a turn, while "undo" needs a real change of wording: "um hi there" to "Hi
// there." loses a word and gets it, "hi there" to "Hi, there!" differs just in case and
// punctuation and does not. The last three cases have a turn and changed text and still get
// nothing, because of the kind, the Return key or the terminal label. The names become parts of
// test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Road, QuickActionList,
    ::testing::Values(
        ActionCase{"BilledAndUnchanged", DeliveryKind::Dictation, false, "Mail", true, "hi there", "Hi there.",
                   V{"shorter", "friendlier", "formal"}},
        ActionCase{"BilledAndChanged", DeliveryKind::Dictation, false, "Mail", true, "um hi there", "Hi there.",
                   V{"shorter", "friendlier", "formal", "undo"}},
        ActionCase{"UnbilledAndChanged", DeliveryKind::Dictation, false, "Mail", false, "my address", "1 Main Street", V{"undo"}},
        ActionCase{"UnbilledAndUnchanged", DeliveryKind::Dictation, false, "Mail", false, "hi there", "Hi, there!", V{}},
        ActionCase{"CommandMode", DeliveryKind::Command, false, "Mail", true, "a", "b", V{}},
        ActionCase{"PressesReturn", DeliveryKind::Dictation, true, "Mail", true, "a", "b", V{}},
        ActionCase{"Terminal", DeliveryKind::Dictation, false, "Terminal (Claude Code)", true, "a", "b", V{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Records, ButtonsStoreTheLastPasteAndTheNewestTimerAloneMakesThePillClickThrough) {
  auto h = words("um hello there");
  // The formatted text drops "um", which is what brings "undo" into the list below.
  h.formatted = "Hello there.";
  dictate(h);
  auto first = state->last_paste.get();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->delivered, "Hello there.");
  EXPECT_EQ(first->heard, "um hello there");
  EXPECT_EQ(first->turn, "turn-1");
  EXPECT_EQ(first->pid, 42);
  EXPECT_EQ(pills().back()["actions"], json::Ordered({"shorter", "friendlier", "formal", "undo"}));
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{true}));

  advance(2s);
  dictate(h);  // a second delivery before the first timer ran out
  // Both pastes have the same text, turn and pid, so their time is what tells them apart.
  EXPECT_NE(state->last_paste.get()->at, first->at);
  // wake() ends the oldest matching sleep and no other, so the two calls release the two timers in
  // the order of the deliveries.
  wake(5500ms);  // the first timer finds the newer paste
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{true, true}));
  wake(5500ms);  // the second finds its own
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{true, true, false}));
}

TEST_F(Records, DeliveryWithoutButtonsLeavesAnOlderLastPasteAlone) {
  // The fixture's apps have pid 42, so a 9 that survives proves the record was not replaced.
  app::LastPaste older{"x", "x", "Mail", "t", clock.steady_now(), 9};
  state->last_paste.set(older);
  dictate(words("rewrite it"), Mode::Command);
  EXPECT_EQ(state->last_paste.get()->pid, 9);
  EXPECT_TRUE(shell.clickable_calls().empty());
}

TEST_F(Records, LastTextPrefersTheLastDeliveryThenTheHistory) {
  EXPECT_EQ(last_text(app), std::nullopt);
  // The history is newest first, so its front item is the answer as long as nothing has been
  // delivered.
  state->history.set({{1, "A", "newest item", "", "dictation", 2, 0}, {0, "A", "older", "", "dictation", 1, 0}});
  EXPECT_EQ(last_text(app), "newest item");
  state->last_delivered.set("delivered");
  EXPECT_EQ(last_text(app), "delivered");
}

}  // namespace
}  // namespace pelimo::pipeline::test
