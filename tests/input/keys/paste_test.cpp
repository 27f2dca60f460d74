/*
 * Runs the paste service on a fake desktop and checks the exact keys, clipboard operations and
 * times that come out. Time moves only when the service sleeps, when keys are sent (4 ms a step)
 * or when a test moves it on, so each expected time is a plain sum of waits. Work the service puts
 * off with the sleeper stays queued until a test calls run_later. Each test, and each table row,
 * builds its own desktop, starting at 0 ms with process 100, a text editor, in front.
 */
#include <gtest/gtest.h>

#include "fake_desktop.h"

namespace pelimo::paste {
namespace {

using namespace testing;
using platform::Vk;

// False in the second field is a key going down, true in the next helper's is the key coming up.
KeyStep D(Vk k) { return {static_cast<std::uint16_t>(k), false}; }
KeyStep U(Vk k) { return {static_cast<std::uint16_t>(k), true}; }

constexpr Vk CTRL = 17, SHIFT = 16, V = 86, C = 67, Z = 90, RET = 13;
// The modifier goes down first and comes up last, so V is pressed and released while it is held.
// Four steps take 16 ms, the 16 in the expected times below.
const Steps CTRL_V = {D(CTRL), D(V), U(V), U(CTRL)};

// The earlier text must be read before the write replaces it, and the keys follow the write by 30
// ms. Both writes are concealed, the one that restores too.
TEST(Paste, WritesConcealedPastesAndPutsTheEarlierTextBack300msLater) {
  FakeDesktop d;
  d.clipboard.text = "earlier";
  ASSERT_TRUE(d.service.paste("hello", false).ok());
  ASSERT_EQ(d.keys.sent.size(), 1u);
  EXPECT_EQ(d.keys.sent[0].at, 30);
  EXPECT_EQ(d.keys.sent[0].steps, CTRL_V);
  d.sleeper.run_later();
  // The 300 ms count from the end of the send: 30 + 16 = 46, so the restoring write is logged at
  // 346.
  const std::int64_t sent_done = 30 + 4 * 4;
  EXPECT_EQ(d.clipboard.log, (std::vector<ClipboardOp>{{0, "read", "earlier"},
                                                       {0, "write", "hello", true},
                                                       {sent_done + 300, "write", "earlier", true}}));
}

// Return is a send of its own, begun at 106 ms: 30 before the paste keys, 16 for them and 60
// after.
TEST(Paste, ReturnFollows60msAfterThePasteKeys) {
  FakeDesktop d;
  ASSERT_TRUE(d.service.paste("hi", true).ok());
  ASSERT_EQ(d.keys.sent.size(), 2u);
  EXPECT_EQ(d.keys.sent[1].at, 30 + 16 + 60);
  EXPECT_EQ(d.keys.sent[1].steps, (Steps{D(RET), U(RET)}));
}

TEST(Paste, TerminalsGetControlShiftV) {
  FakeDesktop d;
  d.foreground.app = FrontApp{7, "Konsole", ""};
  ASSERT_TRUE(d.service.paste("ls", false).ok());
  EXPECT_EQ(d.keys.all(), (Steps{D(CTRL), D(SHIFT), D(V), U(V), U(SHIFT), U(CTRL)}));
}

// The read finds no text, so there is nothing to restore and no task is queued.
TEST(Paste, ClipboardWithoutTextKeepsThePastedText) {
  FakeDesktop d;
  ASSERT_TRUE(d.service.paste("hello", false).ok());
  EXPECT_TRUE(d.sleeper.later.empty());
  d.sleeper.run_later();
  EXPECT_EQ(d.clipboard.text, "hello");
}

// When the modifiers are let go, and when the first keys must be sent, both in milliseconds on the
// fake clock.
struct WaitRow {
  std::int64_t released_at;  // -1: never
  std::int64_t keys_at;
};

void PrintTo(const WaitRow& c, std::ostream* os) { *os << "released at " << c.released_at << " ms, keys at " << c.keys_at << " ms"; }

class ModifierWait : public ::testing::TestWithParam<WaitRow> {};

TEST_P(ModifierWait, KeysWaitForTheReleaseAtMost1200ms) {
  FakeDesktop d;
  d.mods = true;
  const auto release = GetParam().released_at;
  // Runs only after a sleep, so a release takes effect at the first poll at or after its time, not
  // in between.
  d.sleeper.on_time = [&](std::int64_t now) {
    if (release >= 0 && now >= release) d.mods = false;
  };
  ASSERT_TRUE(d.service.paste("x", false).ok());
  ASSERT_EQ(d.keys.sent.size(), 1u);
  EXPECT_EQ(d.keys.sent[0].at, GetParam().keys_at);
}

// A release at 500 falls between the polls at 495 and 510, so the keys go at 540. With 0 the
// modifiers still look held at the first check, because the callback has not run yet, which costs
// one poll of 15 ms before the usual 30.
INSTANTIATE_TEST_SUITE_P(Polls, ModifierWait,
                         ::testing::Values(WaitRow{500, 510 + 30},   // polls every 15 ms: seen at 510
                                           WaitRow{-1, 1200 + 30},   // still held: goes on at 1.2 s
                                           WaitRow{0, 15 + 30}));

// An unreachable clipboard fails reads and writes alike; refuse_writes lets the read through and
// fails the write. Either way no restore may be queued.
TEST(Paste, ClipboardFailuresAreReturnedAndNothingIsSent) {
  for (bool unreachable : {true, false}) {
    FakeDesktop d;
    d.clipboard.text = "earlier";
    d.clipboard.unreachable = unreachable;
    d.clipboard.refuse_writes = !unreachable;
    auto r = d.service.paste("hello", false);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(d.keys.sent.empty());
    EXPECT_TRUE(d.sleeper.later.empty());
  }
}

// The log holds a single write: copy neither reads the earlier text nor restores it, and the text
// is not concealed.
TEST(Copy, WritesVisibleTextWithoutKeys) {
  FakeDesktop d;
  ASSERT_TRUE(d.service.copy("last").ok());
  EXPECT_EQ(d.clipboard.log, (std::vector<ClipboardOp>{{0, "write", "last", false}}));
  EXPECT_TRUE(d.keys.sent.empty());
  d.clipboard.refuse_writes = true;
  EXPECT_FALSE(d.service.copy("x").ok());
}

// The service reads the earlier text, clears the clipboard, sends Control+C and then reads every
// 30 ms until text appears. Without the clear, the earlier text would pass for the selection.
TEST(SelectedText, CopiesReadsAndRestores) {
  FakeDesktop d;
  d.clipboard.text = "earlier";
  bool copied = false;
  d.keys.on_send = [&](const Steps& s) { copied = s == with({CTRL}, tap(C)); };
  d.sleeper.on_time = [&](std::int64_t now) {
    // The send ends at 16 ms and the polls come at 46, 76 and 106. The text appears at 106, the
    // first one past 100, and the earlier text is written back at that same moment.
    if (copied && now >= 100) d.clipboard.text = "selected words";  // the application answers late
  };
  EXPECT_EQ(d.service.selected_text(), std::optional<std::string>("selected words"));
  EXPECT_EQ(d.keys.all(), with({CTRL}, tap(C)));
  EXPECT_EQ(d.clipboard.log.at(1).op, "clear");
  EXPECT_EQ(d.clipboard.log.back(), (ClipboardOp{16 + 3 * 30, "write", "earlier", true}));
}

// In a terminal the selection it publishes is read without any key; only
// when its owner cannot be told is it copied, with Control+Shift+C.
struct TerminalRow {
  // Empty keys mean that nothing may be sent; an empty answer means that no selection is reported.
  const char* name;
  std::optional<platform::Selection> published;
  std::optional<std::string> answer;
  Steps keys;
};

class TerminalSelection : public ::testing::TestWithParam<TerminalRow> {};

// Any send at all puts "copied" on the clipboard at once, so a row that should send nothing would
// show a wrong answer as well as wrong keys.
TEST_P(TerminalSelection, NoKeyThatCouldInterruptItsProgram) {
  FakeDesktop d;
  d.foreground.app = FrontApp{7, "XTerm", ""};
  d.clipboard.published = GetParam().published;
  d.keys.on_send = [&](const Steps&) { d.clipboard.text = "copied"; };
  EXPECT_EQ(d.service.selected_text(), GetParam().answer) << GetParam().name;
  EXPECT_EQ(d.keys.all(), GetParam().keys) << GetParam().name;
}

// The number in a selection is its owner's process, compared with the front app's 7. A match is
// answered directly and 9 is refused as another program's, while 0 names no owner and leads to the
// copy, as does a desktop without a published selection.
INSTANTIATE_TEST_SUITE_P(
    Owners, TerminalSelection,
    ::testing::Values(
        TerminalRow{"its own selection", platform::Selection{true, "make -j4", 7}, "make -j4", {}},
        TerminalRow{"its own, empty", platform::Selection{true, "", 7}, std::nullopt, {}},
        TerminalRow{"another program's selection", platform::Selection{true, "elsewhere", 9}, std::nullopt, {}},
        TerminalRow{"nothing selected anywhere", platform::Selection{}, std::nullopt, {}},
        TerminalRow{"an owner that cannot be told", platform::Selection{true, "?", 0}, "copied",
                    Steps{D(CTRL), D(SHIFT), D(C), U(C), U(SHIFT), U(CTRL)}},
        TerminalRow{"a desktop that publishes nothing", std::nullopt, "copied",
                    Steps{D(CTRL), D(SHIFT), D(C), U(C), U(SHIFT), U(CTRL)}}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// One read saves the earlier text and ten look for an answer, 30 ms apart after the 16 ms send, so
// it gives up at 316 ms.
TEST(SelectedText, NothingSelectedAnswersNothingAfterTenReads) {
  FakeDesktop d;
  d.clipboard.text = "earlier";
  EXPECT_EQ(d.service.selected_text(), std::nullopt);
  int reads = 0;
  for (auto& op : d.clipboard.log) reads += op.op == "read";
  EXPECT_EQ(reads, 1 + 10);
  EXPECT_EQ(ms(d.clock), 16 + 300);
  EXPECT_EQ(d.clipboard.text, "earlier");
}

// --- voice commands ---

struct VoiceRow {
  VoiceCommand command;
  Steps keys;
  const char* confirmation;
  bool in_terminal;
};

void PrintTo(const VoiceRow& c, std::ostream* os) { *os << '"' << c.confirmation << '"'; }

const Steps BS = {D(8), U(8)};

// The keys assume a recent paste of "abc": three characters give three Backspaces (8) or three
// Lefts (37) under one held Shift. The last field marks the commands that also run in a terminal.
const std::vector<VoiceRow> VOICE = {
    {VoiceCommand::DeleteThat, {D(8), U(8), D(8), U(8), D(8), U(8)}, "Deleted", true},
    {VoiceCommand::SelectThat, {D(SHIFT), D(37), U(37), D(37), U(37), D(37), U(37), U(SHIFT)}, "Selected", false},
    {VoiceCommand::NewLine, {D(SHIFT), D(RET), U(RET), U(SHIFT)}, "New line", false},
    {VoiceCommand::NewParagraph, {D(SHIFT), D(RET), U(RET), D(RET), U(RET), U(SHIFT)}, "New paragraph", false},
    {VoiceCommand::Undo, {D(CTRL), D(Z), U(Z), U(CTRL)}, "Undone", false},
    {VoiceCommand::Redo, {D(CTRL), D(SHIFT), D(Z), U(Z), U(SHIFT), U(CTRL)}, "Redone", false},
    {VoiceCommand::SelectAll, {D(CTRL), D(65), U(65), U(CTRL)}, "Selected all", false},
    {VoiceCommand::DeleteLastWord, {D(CTRL), D(8), U(8), U(CTRL)}, "Deleted a word", true},
    {VoiceCommand::GoToEnd, {D(CTRL), D(35), U(35), U(CTRL)}, "At the end", true},
    {VoiceCommand::GoToStart, {D(CTRL), D(36), U(36), U(CTRL)}, "At the start", true},
    {VoiceCommand::CopyThat, {D(CTRL), D(C), U(C), U(CTRL)}, "Copied", false},
};

class Voice : public ::testing::TestWithParam<VoiceRow> {};

// The modifiers are let go at the third poll, 45 ms, and the keys go at once: no text is written,
// so the 30 ms wait of a paste does not apply.
TEST_P(Voice, SendsItsKeysAfterTheModifierWait) {
  FakeDesktop d;
  d.mods = true;
  d.sleeper.on_time = [&](std::int64_t now) { d.mods = now < 45; };
  auto r = d.service.run_voice_command(GetParam().command, "Text Editor", app::RecentPaste{"abc", 100});
  ASSERT_TRUE(r.ok()) << r.error().sentence();
  EXPECT_EQ(*r, GetParam().confirmation);
  ASSERT_EQ(d.keys.sent.size(), 1u);
  EXPECT_EQ(d.keys.sent[0].at, 45);
  EXPECT_EQ(d.keys.sent[0].steps, GetParam().keys);
}

// The label passed in and the front app's name differ in case and still count as a terminal. A
// refused command must send nothing.
TEST_P(Voice, InATerminalOnlyTheAllowedOnesRun) {
  FakeDesktop d;
  d.foreground.app = FrontApp{100, "iTerm2", ""};
  auto r = d.service.run_voice_command(GetParam().command, "ITERM2", app::RecentPaste{"abc", 100});
  if (GetParam().in_terminal) {
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(d.keys.all(), GetParam().keys);
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().sentence(), "That command doesn't work in terminals.");
    EXPECT_TRUE(d.keys.sent.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(All, Voice, ::testing::ValuesIn(VOICE),
                         [](const auto& info) { return "command" + std::to_string(info.index); });

// Counting bytes would delete too much: the first text has 6 bytes but 5 code points, the last 5
// bytes but 2. The 6000 letters are cut to 5000 Backspaces.
TEST(Voice, DeleteCountsCodePointsUpTo5000) {
  struct Row {
    std::string text;
    std::size_t backspaces;
  };
  for (const Row& row : {Row{"h\xC3\xA9llo", 5}, Row{std::string(6000, 'a'), 5000}, Row{"\xF0\x9F\x98\x80!", 2}}) {
    FakeDesktop d;
    ASSERT_TRUE(d.service.run_voice_command(VoiceCommand::DeleteThat, "Text Editor", app::RecentPaste{row.text, 100}).ok());
    EXPECT_EQ(d.keys.all(), tap(8, row.backspaces));
  }
}

// Either there is no recent paste, or it went to process 555 while 100 is in front. Backspaces
// would then hit text the service did not paste.
TEST(Voice, DeleteAndSelectNeedARecentPasteInTheFrontApp) {
  for (auto command : {VoiceCommand::DeleteThat, VoiceCommand::SelectThat}) {
    for (std::optional<app::RecentPaste> recent : {std::optional<app::RecentPaste>{}, std::optional<app::RecentPaste>{{"abc", 555}}}) {
      FakeDesktop d;
      auto r = d.service.run_voice_command(command, "Text Editor", recent);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().sentence(), "Nothing recent to change here.");
      EXPECT_TRUE(d.keys.sent.empty());
    }
  }
}

// --- re-writing the last paste ---

TEST(ReplaceLastPaste, UndoesThenPastes) {
  // The undo ends at 16 ms, 90 ms pass, and the paste waits its own 30 after writing, so Control+V
  // goes at 136.
  FakeDesktop d;
  ASSERT_TRUE(d.service.replace_last_paste(100, "better").ok());
  ASSERT_EQ(d.keys.sent.size(), 2u);
  EXPECT_EQ(d.keys.sent[0].steps, (Steps{D(CTRL), D(Z), U(Z), U(CTRL)}));
  EXPECT_EQ(d.keys.sent[1].at, 16 + 90 + 30);
  EXPECT_EQ(d.keys.sent[1].steps, CTRL_V);
  EXPECT_EQ(d.clipboard.text, "better");
}

// Process 300 is neither the target nor the service's own window, so the target is not brought
// forward either.
TEST(ReplaceLastPaste, AnotherAppInFrontChangesNothing) {
  FakeDesktop d;
  d.foreground.app = FrontApp{300, "Browser", ""};
  auto r = d.service.replace_last_paste(100, "better");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "You switched apps, so nothing was changed.");
  EXPECT_TRUE(d.keys.sent.empty());
  EXPECT_TRUE(d.foreground.activated.empty());
}

TEST(ReplaceLastPaste, InATerminalNothingIsUndoneSinceControlZWouldSuspendItsProgram) {
  FakeDesktop d;
  d.foreground.app = FrontApp{100, "xterm", ""};
  auto r = d.service.replace_last_paste(100, "better");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "That command doesn't work in terminals.");
  EXPECT_TRUE(d.keys.sent.empty());
}

// With its own window in front the service activates the target and waits 150 ms before the undo
// keys.
TEST(ReplaceLastPaste, FromOwnWindowBringsTheTargetBackFirst) {
  FakeDesktop d;
  d.foreground.app = FrontApp{OWN_PID, "Pelimo", ""};
  ASSERT_TRUE(d.service.replace_last_paste(100, "better").ok());
  EXPECT_EQ(d.foreground.activated, std::vector<std::int64_t>{100});
  ASSERT_FALSE(d.keys.sent.empty());
  EXPECT_EQ(d.keys.sent[0].at, 150);
}

// The failed activation leaves the service's own window in front, where the undo and the paste
// would land.
TEST(ReplaceLastPaste, TargetThatDoesNotComeBackFails) {
  FakeDesktop d;
  d.foreground.app = FrontApp{OWN_PID, "Pelimo", ""};
  d.foreground.activation_works = false;
  auto r = d.service.replace_last_paste(100, "better");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "Couldn't get back to your text. Click into it and try Command Mode.");
  EXPECT_TRUE(d.keys.sent.empty());
}

TEST(Foreground, NoFrontAppIsZero) {
  FakeDesktop d;
  d.foreground.app.reset();
  EXPECT_EQ(d.service.foreground_hwnd(), 0);
}

// The name counts as a whole: "Terminal Notes" is no terminal. A program in parentheses can make
// an editor one, but there the case matters: "(Claude Code)" does and "(claude code)" does not.
TEST(IsTerminal, Labels) {
  struct Row {
    const char* label;
    bool terminal;
  };
  for (const Row& r : {Row{"iTerm2", true}, Row{"Terminal (vim)", true}, Row{"Cursor (Claude Code)", true},
                       Row{"Cursor", false}, Row{"Code (Codex)", true}, Row{"Cursor (claude code)", false},
                       Row{"GNOME Terminal", true}, Row{"xfce4-terminal", true}, Row{"Terminal Notes", false},
                       Row{"Konsole (ssh)", true}, Row{"", false}, Row{"WezTerm", true}}) {
    EXPECT_EQ(is_terminal(r.label), r.terminal) << r.label;
  }
}

}  // namespace
}  // namespace pelimo::paste
