// Delivery of one stopped dictation: its roads, the text it pastes, and how it fails.
#include <gtest/gtest.h>

#include <functional>

#include "road_fixture.h"

namespace pelimo::pipeline::test {
namespace {

using namespace std::chrono_literals;
using hotkey::Mode;
namespace ev = hotkey::event;

// One dictation and its expected end. The text is the raw transcript, the formatted text is what
// the service made of it, and the instruction is a spoken request found in it; the last two may be
// absent, which differs from an empty formatted text.
struct RoadCase {
  const char* name;
  std::string text;
  std::optional<std::string> formatted;
  std::optional<std::string> instruction;
  bool voice_commands;
  std::vector<Snippet> snippets;
  // Expected:
  std::optional<std::string> pasted;  // none: nothing pasted
  // Checked only when something is pasted.
  bool press_return;
  std::string last_pill;  // compact JSON of the last pill object
  bool ran_voice_command;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class DeliveryRoads : public RoadFixture, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(DeliveryRoads, ChoosesTheRoadAndTheText) {
  const auto& c = GetParam();
  state->settings.with([&](settings::Settings& s) {
    s.voice_commands = c.voice_commands;
    s.snippets = c.snippets;
  });
  // Unbilled, which is why the expected pills show a cost of 0.0.
  auto h = words(c.text, false);
  h.formatted = c.formatted;
  h.instruction = c.instruction;
  dictate(h);
  if (c.pasted) {
    ASSERT_EQ(pastes.size(), 1u);
    EXPECT_EQ(pastes[0].text, *c.pasted);
    EXPECT_EQ(pastes[0].press_return, c.press_return);
  } else {
    // A road without a paste must leave no trace: no history entry and no counted dictation.
    EXPECT_TRUE(pastes.empty());
    EXPECT_TRUE(state->history.get().empty());
    EXPECT_EQ(state->usage.get().dictations, 0u);
  }
  EXPECT_EQ(!voice_commands.empty(), c.ran_voice_command);
  EXPECT_EQ(json::compact(pills().back()), c.last_pill);
  // A refused form ends in an error pill but is not a failed dictation, so no case here may log
  // one.
  EXPECT_EQ(count_logs("dictation failed"), 0u);
  EXPECT_FALSE(busy());
}

// The final pill for the cases that paste two words without a snippet or an instruction.
const char* kDone2 = R"({"state":"done","words":2,"cost":0.0,"sounds":true,"instruction":null,"milestone":null,"actions":[]})";

// The raw text decides whether Return is pressed: a "Press enter" found only in the formatted text
// is cut off, with the full stop before it, and no key follows. A formatted text that is present
// but empty wins over the raw "um", so the delivery goes idle. Only the exact instruction "fill
// form" is refused; "Fill form" is ordinary dictation. The word count is that of the pasted text,
// so "my address" counts 3 once it is "1 Main Street", and a used snippet adds the undo action.
INSTANTIATE_TEST_SUITE_P(
    Road, DeliveryRoads,
    ::testing::Values(
        RoadCase{"PlainText", "hello there", std::nullopt, std::nullopt, true, {}, "hello there", false, kDone2, false},
        RoadCase{"FormattedTextWins", "hello there", "Hello there.", std::nullopt, true, {}, "Hello there.", false,
                 kDone2, false},
        RoadCase{"PressEnterStrippedAndPressed", "ship it press enter", "Ship it.", std::nullopt, true, {}, "Ship it.",
                 true, kDone2, false},
        RoadCase{"PhraseOnlyInTheFormattedTextIsDroppedWithoutReturn", "ship it", "Ship it. Press enter.",
                 std::nullopt, true, {}, "Ship it", false, kDone2, false},
        RoadCase{"VoiceCommandRunsAsKeys", "delete that", std::nullopt, std::nullopt, true, {}, std::nullopt, false,
                 R"({"state":"toast","text":"✓ Deleted"})", true},
        RoadCase{"VoiceCommandsOffTypesTheWords", "delete that", std::nullopt, std::nullopt, false, {}, "delete that",
                 false, kDone2, false},
        RoadCase{"FormFillingIsRefused", "fill in this form", std::nullopt, "fill form", true, {}, std::nullopt, false,
                 R"({"state":"error","text":"Filling forms isn't available on Mac yet."})", false},
        RoadCase{"OtherCaseOfFillFormIsDictation", "fill in this form", "Fill in this form.", "Fill form", true, {},
                 "Fill in this form.",
                 false,
                 R"({"state":"done","words":4,"cost":0.0,"sounds":true,"instruction":"Fill form","milestone":null,"actions":[]})",
                 false},
        RoadCase{"ExactSnippetReplacesTheWholeText", "my address", "My address.", std::nullopt, true,
                 {{"my address", "1 Main Street"}}, "1 Main Street", false,
                 R"({"state":"done","words":3,"cost":0.0,"sounds":true,"instruction":null,"milestone":null,"actions":["undo"]})",
                 false},
        RoadCase{"SnippetExpandedInsideText", "send my address", std::nullopt, std::nullopt, true,
                 {{"my address", "1 Main"}}, "send 1 Main", false,
                 R"({"state":"done","words":3,"cost":0.0,"sounds":true,"instruction":null,"milestone":null,"actions":["undo"]})",
                 false},
        RoadCase{"EmptyTranscriptGoesIdle", "", std::nullopt, std::nullopt, true, {}, std::nullopt, false,
                 R"({"state":"idle"})", false},
        RoadCase{"EmptyAfterFormattingGoesIdle", "um", "", std::nullopt, true, {}, std::nullopt, false,
                 R"({"state":"idle"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

using Delivery = RoadFixture;

// The instruction is part of the raw transcript but not of the formatted text. It appears first in
// a second "thinking" pill, sent once the transcript is known, and again in the last pill. The
// pill at index 0 is the one for listening.
TEST_F(Delivery, VoicePromptShowsItsInstructionTwice) {
  auto h = words("dear team pelimo make it formal");
  h.formatted = "Dear team,";
  h.instruction = "make it formal";
  dictate(h);
  auto p = pills();
  ASSERT_GE(p.size(), 4u);
  EXPECT_EQ(json::compact(p[1]), R"({"state":"thinking","mode":"dictate"})");
  EXPECT_EQ(json::compact(p[2]), R"({"state":"thinking","mode":"dictate","instruction":"make it formal"})");
  EXPECT_EQ(p.back()["instruction"], "make it formal");
  EXPECT_EQ(count_logs("voice prompt applied (3 words of instruction)"), 1u);
}

// A charge can arrive for audio in which no word was heard. Cost and balance must still be
// reported, although the delivery then goes idle and pastes nothing.
TEST_F(Delivery, BilledTranscriptLogsCostAndSendsTheBalanceEvenWhenEmpty) {
  dictate(words(""));
  EXPECT_EQ(count_logs("transcribed 2.5s of audio into 0 words, cost $0.0012, balance $4.50"), 1u);
  auto balance = shell.events_named("balance");
  ASSERT_EQ(balance.size(), 1u);
  EXPECT_EQ(balance[0].payload, 4.5);
  EXPECT_EQ(pill_states().back(), "idle");
  EXPECT_TRUE(pastes.empty());
}

// The character before the caret decides the leading space.
struct SpaceCase {
  const char* name;
  // None means that the probe could not tell what stands before the caret.
  std::optional<char32_t> probe;
  std::optional<std::string> recent_text;  // the recent paste, if any
  // The process that received the recent paste. The cases with pid 42 match the app being dictated
  // into, pid 7 does not.
  std::int64_t recent_pid;
  std::chrono::seconds recent_age;
  std::string expected;
};

void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class LeadingSpace : public RoadFixture, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(LeadingSpace, FollowsTheCharacterBeforeTheCaret) {
  const auto& c = GetParam();
  caret = c.probe;
  // The paste is stamped with the present time and the clock is moved afterwards, which gives it
  // the wanted age when the dictation starts.
  if (c.recent_text) {
    state->recent_paste.set(app::RecentPaste{*c.recent_text, c.recent_pid, clock.steady_now()});
    advance(c.recent_age);
  }
  dictate(words("next part", false));
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, c.expected);
  // What was pasted, space included, is now the recent paste.
  EXPECT_EQ(state->recent_paste.get()->text, c.expected);
}

// A letter before the caret asks for a space; a space or a line break does not. When the probe is
// silent, the recent paste stands in for it: "First." ends in a full stop, so a space follows, but
// only in the same process and up to an age of 119 s, not 120 s. A probe that answers wins, so the
// line break gives no space even though the recent paste alone would.
INSTANTIATE_TEST_SUITE_P(
    Road, LeadingSpace,
    ::testing::Values(SpaceCase{"NothingKnown", std::nullopt, std::nullopt, 0, 0s, "next part"},
                      SpaceCase{"ProbeLetter", U'x', std::nullopt, 0, 0s, " next part"},
                      SpaceCase{"ProbeSpace", U' ', std::nullopt, 0, 0s, "next part"},
                      SpaceCase{"RecentPasteSameProcess", std::nullopt, "First.", 42, 119s, " next part"},
                      SpaceCase{"RecentPasteTooOld", std::nullopt, "First.", 42, 120s, "next part"},
                      SpaceCase{"RecentPasteOtherProcess", std::nullopt, "First.", 7, 1s, "next part"},
                      SpaceCase{"ProbeWinsOverRecentPaste", U'\n', "First.", 42, 1s, "next part"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same 'x' before the caret gives a space in a dictation; here the rewritten text is pasted
// exactly as the service answered it.
TEST_F(Delivery, CommandModeNeverAddsALeadingSpace) {
  caret = U'x';
  dictate(words("rewrite"), Mode::Command);
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "Rewritten text.");
}

TEST_F(Delivery, SlowCaretProbeIsGivenUpAfter300ms) {
  // A blocking pool that runs only when told: the probe has not answered
  // when the paste step comes, so only the 300 ms wait lets delivery on.
  asio::io_context blocking;
  // Work for the blocking pool is queued on a context that no thread runs, so neither the probe
  // nor the paste can finish until poll() is called below.
  app::App slow{shell, clock, io.get_executor(), blocking.get_executor(), dir};
  // Shares the fixture's state, so that the slow app and the fixture's helpers look at the same
  // settings and history.
  slow.state.store(state.get());
  caret = U'x';
  // The road and the loop are built again because they must use the slow app instead of the one
  // they were set up with.
  road = std::make_shared<Road>(Road{slow, fake_ports()});
  loop = std::make_unique<Loop>(road, input);
  send(ev::Start{Mode::Dictate, false});
  advance(1s);
  send(ev::Stop{});
  hear(words("stuck"));
  EXPECT_TRUE(pastes.empty());
  wake(300ms);
  // The paste itself also waits on the pool that never runs; the wait is over though.
  EXPECT_EQ(count_logs("timing:"), 0u);
  // The 300 ms sleep is no longer pending, so the delivery has moved past the probe and waits only
  // for the paste.
  EXPECT_TRUE(std::none_of(sleeping.begin(), sleeping.end(),
                           [](const Sleeping& s) { return s.d == 300ms; }));
  blocking.restart();
  // Runs the late probe and the queued paste job without blocking. The probe's 'x' would have made
  // " stuck", but the text was settled when the wait ran out.
  blocking.poll();
  settle();
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0].text, "stuck");  // the late 'x' came too late for a space
}

// Each failure: one "dictation failed" line, one error pill, busy clear.
struct FailureCase {
  const char* name;
  Mode mode;
  bool billed;
  // Prepares the fixture to fail at one point; null where the transcript alone brings the failure.
  std::function<void(RoadFixture&)> arrange;
  Result<cloud::Heard> (*transcript)();
  std::string sentence;
  // What the log shows. It can end in the underlying cause, such as "socket closed", which the
  // sentence in the pill leaves out.
  std::string chain;
  bool recorded;  // the delivery reached the history
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DeliveryFailures : public RoadFixture, public ::testing::WithParamInterface<FailureCase> {};

// The steps are spelled out instead of using dictate(), because the transcript itself may be an
// error. Each case must end with one log line, one error pill and a loop that accepts the next
// dictation.
TEST_P(DeliveryFailures, ReportOnceAndFreeTheBusyFlag) {
  const auto& c = GetParam();
  if (c.arrange) c.arrange(*this);
  send(ev::Start{c.mode, false});
  advance(1s);
  send(ev::Stop{});
  hear(c.transcript());
  EXPECT_EQ(count_logs("dictation failed: "), 1u);
  // Together with the count above, this proves that the single failure line is the one with the
  // expected text.
  EXPECT_EQ(count_logs("dictation failed: " + c.chain), 1u) << ::testing::PrintToString(logs);
  auto errors = pills();
  auto n = std::count_if(errors.begin(), errors.end(), [](auto& p) { return p["state"] == "error"; });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(json::compact(pills().back()), json::compact(json::Ordered{{"state", "error"}, {"text", c.sentence}}));
  EXPECT_EQ(state->history.get().size(), c.recorded ? 1u : 0u);
  // Looks at the flag as it was when the line was logged. If it cleared earlier, a new dictation
  // could start and its pill could be overwritten by the old error.
  EXPECT_EQ(busy_when_logged("dictation failed: "), true) << "the flag went before the failure was reported";
  EXPECT_FALSE(busy());
  EXPECT_FALSE(state->last_paste.get().has_value());
  // The flag being clear is not enough; a new start must really open a session.
  send(ev::Start{Mode::Dictate, false});
  EXPECT_NE(loop->session(), nullptr);
}

// Plain functions, since the case table holds function pointers. In command mode the unbilled
// transcript leads to a failure before any command is answered, while the billed one lets the
// command service or the paste fail.
Result<cloud::Heard> unreachable() { return Error("Couldn't reach Pelimo. Check your connection."); }
Result<cloud::Heard> unbilled() { return RoadFixture::words("make it short", false); }
Result<cloud::Heard> billed() { return RoadFixture::words("make it short", true); }

// A paste that returns an error and a paste job that throws end differently: the first is in the
// history, so the pill can say that the text is saved, while the second leaves no entry. For
// exceptions the pill shows a general sentence and only the log adds the exception's text.
INSTANTIATE_TEST_SUITE_P(
    Road, DeliveryFailures,
    ::testing::Values(
        FailureCase{"TranscriptionFailed", Mode::Dictate, true, nullptr, unreachable,
                    "Couldn't reach Pelimo. Check your connection.", "Couldn't reach Pelimo. Check your connection.",
                    false},
        FailureCase{"CommandModeWithoutTurn", Mode::Command, false, nullptr, unbilled,
                    "Couldn't reach Pelimo. Try again.", "Couldn't reach Pelimo. Try again.", false},
        FailureCase{"CommandServiceFailed", Mode::Command, true,
                    [](RoadFixture& f) { f.command_answer = Error("Please sign in to Pelimo again."); },
                    billed, "Please sign in to Pelimo again.", "Please sign in to Pelimo again.", false},
        FailureCase{"PasteFailed", Mode::Dictate, true,
                    [](RoadFixture& f) { f.paste_result = Error("You switched apps, so nothing was changed."); },
                    billed, "Couldn't paste. Your text is saved in Pelimo (You switched apps, so nothing was changed.)",
                    "Couldn't paste. Your text is saved in Pelimo (You switched apps, so nothing was changed.)", true},
        FailureCase{"ServiceCallThrew", Mode::Command, true, [](RoadFixture& f) { f.command_throws = true; }, billed,
                    "the delivery stopped unexpectedly", "the delivery stopped unexpectedly: socket closed", false},
        FailureCase{"PasteJobThrew", Mode::Dictate, true,
                    [](RoadFixture& f) { f.paste_throws = true; }, billed,
                    "the paste job stopped unexpectedly", "the paste job stopped unexpectedly: clipboard thread",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// The words count as delivered and used although they never reached the window. They must not
// become the recent paste, because they do not stand before the caret, and a later space or
// "delete that" would act on text that is not there.
TEST_F(Delivery, FailedPasteStillRecordsButLeavesNoRecentPasteOrButtons) {
  paste_result = Error("no clipboard");
  dictate(words("keep this"));
  EXPECT_EQ(state->last_delivered.get(), "keep this");
  EXPECT_EQ(state->usage.get().dictations, 1u);
  EXPECT_FALSE(state->recent_paste.get().has_value());
  EXPECT_TRUE(shell.clickable_calls().empty());
  EXPECT_EQ(count_logs("inserted 2 words (paste failed)"), 1u);
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"listening", "thinking", "error"}));
}

TEST_F(Delivery, APasteFollowedByReturnLeavesNoRecentPaste) {
  dictate(words("see you then press enter", false));
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_TRUE(pastes[0].press_return);
  EXPECT_FALSE(state->recent_paste.get().has_value());

  // The next dictation in the same window starts a fresh line: no space from
  // the sent message, and "delete that" has nothing of it to take back.
  dictate(words("next message", false));
  ASSERT_EQ(pastes.size(), 2u);
  EXPECT_EQ(pastes[1].text, "next message");
  // Drops the paste of "next message", so that the check below sees only what "ok press enter"
  // left behind.
  state->recent_paste.set(std::nullopt);
  dictate(words("ok press enter", false));
  dictate(words("delete that", false));
  // One entry, because a phrase with "press enter" is delivered as a paste and only "delete that"
  // runs as a voice command.
  ASSERT_EQ(recent_given.size(), 1u);
  EXPECT_FALSE(recent_given[0].has_value());
}

// Which voice commands leave the recent paste in place afterwards.
TEST_F(Delivery, RecentPasteSurvivesOnlyCommandsThatLeaveTheCaretAlone) {
  struct Case {
    const char* phrase;
    bool kept;
  };
  // Copying leaves the text and the caret as they were, so the recent paste still describes what
  // stands before the caret. The others change the text, the caret or the selection, after which
  // it could mislead the next dictation.
  for (const Case& c : {Case{"copy that", true}, Case{"delete that", false}, Case{"new line", false},
                        Case{"select that", false}, Case{"select all", false}}) {
    // Set anew for each phrase, since the one before may have cleared it.
    state->recent_paste.set(app::RecentPaste{"Hello.", 42, clock.steady_now()});
    dictate(words(c.phrase, false));
    EXPECT_EQ(state->recent_paste.get().has_value(), c.kept) << c.phrase;
    // Every command receives the recent paste, even one that clears it afterwards; it needs the
    // text to know what "that" refers to.
    ASSERT_TRUE(recent_given.back().has_value()) << c.phrase;
    EXPECT_EQ(recent_given.back()->text, "Hello.");
    EXPECT_EQ(logs.back(), std::string("voice command: ") + std::string(transcript::name(voice_commands.back())));
  }
  // A refused command sent no keys and changes nothing.
  state->recent_paste.set(app::RecentPaste{"Hello.", 42, clock.steady_now()});
  // The refusal is shown as an error pill but is not logged as a failed dictation.
  voice_answer = Error("That command doesn't work in terminals.");
  dictate(words("new line", false));
  EXPECT_TRUE(state->recent_paste.get().has_value());
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"error","text":"That command doesn't work in terminals."})");
  EXPECT_EQ(count_logs("dictation failed"), 0u);
}

// The age limit is the same as for the leading space: 119 s is still given, 120 s is not.
TEST_F(Delivery, RecentPasteOlderThan120sIsNotGivenToVoiceCommands) {
  state->recent_paste.set(app::RecentPaste{"Hello.", 42, clock.steady_now()});
  advance(119s);
  dictate(words("delete that", false));
  ASSERT_EQ(recent_given.size(), 1u);
  EXPECT_TRUE(recent_given[0].has_value());
  // The first "delete that" used up the recent paste, so the second half needs a new one;
  // otherwise it would pass without testing the age.
  state->recent_paste.set(app::RecentPaste{"Hello.", 42, clock.steady_now()});
  advance(120s);
  dictate(words("delete that", false));
  ASSERT_EQ(recent_given.size(), 2u);
  EXPECT_FALSE(recent_given[1].has_value());
}

}  // namespace
}  // namespace pelimo::pipeline::test
