// The shortcut engine and the paste service on a real X display (Xvfb with a
// window manager), driven by XTest key presses and xdotool, and checked
// against a small GTK window and xclip.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "input/keys/engine.h"
#include "input/keys/paste.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/foreground.h"
#include "platform/x11/input.h"
#include "support/desktop_test.h"
#include "support/fake_keys.h"

// Last: Xlib's macros (None, Bool...) would break the test framework's headers.
#include <X11/Xlib.h>

namespace pelimo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::eventually;
using testing::sh;

// Another X client trying to grab: how many of its grabs the server refused
// (BadAccess: some client holds that combination already). What it did grab
// it lets go again.
int refused_grabs(const std::vector<std::pair<const char*, unsigned>>& combos) {
  static int refused = 0;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return -1;
  auto* old = XSetErrorHandler(+[](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) ++refused;
    return 0;
  });
  refused = 0;
  const Window root = DefaultRootWindow(dpy);
  for (auto [keysym, mods] : combos)
    XGrabKey(dpy, XKeysymToKeycode(dpy, XStringToKeysym(keysym)), mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  const int got = refused;
  XUngrabKey(dpy, AnyKey, AnyModifier, root);
  XSync(dpy, False);
  XSetErrorHandler(old);
  XCloseDisplay(dpy);
  return got;
}

// Whether some client holds the whole keyboard: another client's attempt to
// take it is refused (and let go at once when it was not).
bool keyboard_held_elsewhere() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  const int r = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  XCloseDisplay(dpy);
  return r == AlreadyGrabbed;
}

// The GTK test window as a child process.
class TestWindow : public testing::TestWindow {
 public:
  explicit TestWindow(const std::string& wm_class = "") : testing::TestWindow(PELIMO_TEST_WINDOW, wm_class) {}
};

class KeysOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    ::setenv("NO_AT_BRIDGE", "1", 1);  // the test windows need no accessibility bus
    auto [tx, rx] = hotkey::make_channel(io_.get_executor());
    receiver_ = new hotkey::HotkeyReceiver(std::move(rx));
    engine_ = new hotkey::Engine(SystemClock::instance());
    input_ = new x11::Input();
    clipboard_ = new x11::Clipboard();
    foreground_ = new x11::Foreground();
    engine_->start(std::move(tx), hotkey::Bindings::defaults(), *input_);
    engine_->attach(*input_);
    service_ = new paste::Service(paste::Desktop{*clipboard_, *foreground_, *input_, engine_->mods_held_flag(),
                                                 SystemClock::instance(), paste::ThreadSleeper::instance(), ::getpid()});
  }
  static void TearDownTestSuite() {
    if (input_) input_->stop();
  }

  void SetUp() override {
    PELIMO_NEEDS_DESKTOP_PART(std::getenv("DISPLAY") != nullptr, "no X display");
    ASSERT_TRUE(eventually([] { return input_->listening(); }, 10000ms));
    testing::release_held_keys();
    engine_->start(hotkey::HotkeySender{}, hotkey::Bindings::defaults(), *input_);  // a fresh state, same channel
    events();
    // No earlier text: a put-back cannot overtake a slow window's reading of the paste.
    ASSERT_TRUE(clipboard_->clear().ok());
  }

  // Starts a window and waits until it is in front.
  void show(TestWindow& w) {
    ASSERT_GT(w.pid(), 0);
    ASSERT_TRUE(eventually([&] { return w.has_line("ready"); }, 10000ms));
    ASSERT_TRUE(eventually(
        [&] {
          if (foreground_->front() && foreground_->front()->pid == w.pid()) return true;
          sh("xdotool search --onlyvisible --pid " + std::to_string(w.pid()) + " windowactivate 2>/dev/null");
          return false;
        },
        10000ms));
  }

  static std::vector<hotkey::HotkeyEvent> events() {
    std::vector<hotkey::HotkeyEvent> out;
    while (auto e = receiver_->try_receive()) out.push_back(std::move(*e));
    return out;
  }
  // Waits until `n` events have arrived, then a little longer for strays.
  static std::vector<hotkey::HotkeyEvent> events(std::size_t n) {
    std::vector<hotkey::HotkeyEvent> got;
    eventually([&] {
      for (auto& e : events()) got.push_back(std::move(e));
      return got.size() >= n;
    });
    std::this_thread::sleep_for(100ms);
    for (auto& e : events()) got.push_back(std::move(e));
    return got;
  }
  static std::set<hotkey::Vk> held() {
    std::set<hotkey::Vk> h;
    engine_->inspect([&](hotkey::Hook& hook) { h = hook.held; });
    return h;
  }

  static inline boost::asio::io_context io_;
  static inline hotkey::HotkeyReceiver* receiver_ = nullptr;
  static inline hotkey::Engine* engine_ = nullptr;
  static inline x11::Input* input_ = nullptr;
  static inline x11::Clipboard* clipboard_ = nullptr;
  static inline x11::Foreground* foreground_ = nullptr;
  static inline paste::Service* service_ = nullptr;
};

using hotkey::HotkeyEvent;
namespace ev = hotkey::event;

TEST_F(KeysOnX, TypedShortcutStartsAndStopsADictation) {
  TestWindow w;
  show(w);
  ASSERT_EQ(testing::keys("keydown Control_L keydown Alt_L"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}}));
  EXPECT_TRUE(input_->physically_down(hotkey::VK_CONTROL));
  ASSERT_EQ(testing::keys("keyup Alt_L keyup Control_L"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Stop{}}));
  EXPECT_FALSE(input_->physically_down(hotkey::VK_CONTROL));
  EXPECT_FALSE(engine_->mods_held());
}

TEST_F(KeysOnX, ReleasingOneOfTwoControlKeysKeepsTheDictation) {
  TestWindow w;
  show(w);
  ASSERT_EQ(testing::keys("keydown Control_L keydown Control_R keydown Alt_L keyup Control_R"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}}));
  ASSERT_EQ(testing::keys("keyup Control_L"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Stop{}}));
  ASSERT_EQ(testing::keys("keyup Alt_L"), "");
}

TEST_F(KeysOnX, LatchedSpaceIsKeptFromTheWindowWhileOtherKeysReachIt) {
  TestWindow w;
  show(w);
  sh("xdotool type --delay 30 a");
  ASSERT_TRUE(eventually([&] { return w.text() == "a"; })) << w.text();
  ASSERT_EQ(testing::keys("keydown Control_L keydown Alt_L key space keyup Alt_L keyup Control_L"), "");
  EXPECT_EQ(events(2), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}, ev::Lock{}}));
  sh("xdotool type --delay 30 b");
  ASSERT_TRUE(eventually([&] { return w.text() == "ab"; })) << w.text();
  EXPECT_FALSE(w.has_line("key space 101")) << "the latched Space reached the window";
  EXPECT_TRUE(w.has_line("key Control_L 000"));  // the shortcut's modifiers do reach it
  // Stopping with the dictate keys; a Space that completes no shortcut is replayed to the window.
  ASSERT_EQ(testing::keys("keydown Control_L keydown Alt_L keyup Alt_L keyup Control_L"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Stop{}}));
  sh("xdotool type --delay 30 ' c'");
  EXPECT_TRUE(eventually([&] { return w.text() == "ab c"; })) << w.text();
  EXPECT_TRUE(w.has_line("key space 000"));
  EXPECT_TRUE(events().empty());
}

TEST_F(KeysOnX, OnlyTheBindingsOwnCombinationsAreGrabbedSoOtherProgramsGrabTheRest) {
  TestWindow w;
  show(w);
  // Another program's Space and Escape shortcuts, plain Space and Z: all free
  // while no dictation records. (The rig's window manager holds Alt+Space and
  // Alt+Escape itself, taken before the program started.)
  EXPECT_EQ(refused_grabs({{"space", Mod4Mask}, {"space", ControlMask}, {"Escape", 0}, {"Escape", ShiftMask},
                           {"space", 0}, {"z", ShiftMask}}),
            0);
  // The program's own combinations (Control+Alt+Space, Shift+Alt+Z) are held.
  EXPECT_EQ(refused_grabs({{"space", ControlMask | Mod1Mask}, {"z", ShiftMask | Mod1Mask}}), 2);
  // A plain Space goes straight to the window, and the engine sees it pass.
  sh("xdotool type --delay 30 ' '");
  EXPECT_TRUE(eventually([&] { return w.text() == " "; })) << w.text();
  EXPECT_TRUE(w.has_line("key space 000"));
  EXPECT_TRUE(events().empty());

  // Escape is grabbed while a hands-free dictation records, and only then.
  ASSERT_EQ(testing::keys("keydown Control_L keydown Alt_L key space keyup Alt_L keyup Control_L"), "");
  ASSERT_EQ(events(2), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}, ev::Lock{}}));
  EXPECT_TRUE(eventually([] { return refused_grabs({{"Escape", 0}}) == 1; }));
  EXPECT_EQ(refused_grabs({{"Escape", ShiftMask}}), 0);
  ASSERT_EQ(testing::keys("key Escape"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Cancel{}}));
  EXPECT_FALSE(w.has_line("key Escape 000")) << "the cancelling Escape reached the window";
  EXPECT_TRUE(eventually([] { return refused_grabs({{"Escape", 0}}) == 0; }));
}

TEST_F(KeysOnX, HeldModifiersAreLetGoAroundTheSyntheticChordAndPressedAgain) {
  TestWindow w;
  show(w);
  // Paste-last's Shift and Alt still held when the wait for them runs out.
  ASSERT_EQ(testing::keys("keydown Shift_L keydown Alt_L"), "");
  ASSERT_TRUE(eventually([] { return held() == std::set<hotkey::Vk>{hotkey::VK_SHIFT, hotkey::VK_OPTION}; }));
  ASSERT_TRUE(service_->paste("only control", false).ok());
  ASSERT_TRUE(eventually([&] { return w.text() == "only control"; })) << w.text();
  EXPECT_TRUE(w.has_line("key v 100")) << "the paste carried more than Control";
  EXPECT_FALSE(w.has_line("key v 111"));
  // Still held for the program as for the user, until the user lets go.
  EXPECT_TRUE(input_->physically_down(hotkey::VK_SHIFT));
  EXPECT_EQ(held(), (std::set<hotkey::Vk>{hotkey::VK_SHIFT, hotkey::VK_OPTION}));
  ASSERT_EQ(testing::keys("keyup Alt_L keyup Shift_L"), "");
  EXPECT_TRUE(eventually([] { return held().empty() && !input_->physically_down(hotkey::VK_SHIFT); }));
  EXPECT_TRUE(events().empty());
}

TEST_F(KeysOnX, ACaptureKeepsEveryKeyFromTheFocusedWindowAndLetsGoWhenItEnds) {
  TestWindow w;
  show(w);
  engine_->begin_capture();
  ASSERT_TRUE(eventually([] { return keyboard_held_elsewhere(); })) << "the keyboard was never grabbed";
  ASSERT_EQ(testing::keys("keydown Control_L key q keyup Control_L"), "");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Captured{{hotkey::VK_CONTROL, 81}}}));
  EXPECT_FALSE(w.has_line("key q 100"));
  EXPECT_FALSE(w.has_line("key Control_L 000"));
  EXPECT_TRUE(eventually([] { return !keyboard_held_elsewhere(); })) << "the keyboard stayed grabbed";
  sh("xdotool type --delay 30 a");
  EXPECT_TRUE(eventually([&] { return w.text() == "a"; })) << w.text();

  // Ended by the page (the window lost the focus): let go as well.
  engine_->begin_capture();
  ASSERT_TRUE(eventually([] { return keyboard_held_elsewhere(); }));
  engine_->end_capture();
  EXPECT_TRUE(eventually([] { return !keyboard_held_elsewhere(); }));
  EXPECT_TRUE(events().empty());
}

TEST_F(KeysOnX, OwnSyntheticPasteKeysLeaveTheHeldKeysAlone) {
  TestWindow w;
  show(w);
  ASSERT_EQ(testing::keys("keydown Shift_L"), "");
  ASSERT_TRUE(eventually([] { return held() == std::set<hotkey::Vk>{hotkey::VK_SHIFT}; }));
  input_->send_keys(paste::with({hotkey::VK_CONTROL}, paste::tap(hotkey::VK_V)));
  // Without the held Shift, which is let go around the chord.
  ASSERT_TRUE(eventually([&] { return w.has_line("key v 100"); })) << "the synthetic keys never arrived";
  EXPECT_EQ(held(), std::set<hotkey::Vk>{hotkey::VK_SHIFT});
  ASSERT_EQ(testing::keys("keyup Shift_L"), "");
  EXPECT_TRUE(eventually([] { return held().empty(); }));
  EXPECT_TRUE(events().empty());
}

TEST_F(KeysOnX, PasteFillsAnEntryAndPutsTheEarlierClipboardBack) {
  TestWindow w;
  show(w);
  sh("printf earlier | xclip -selection clipboard -i >/dev/null 2>&1");
  ASSERT_TRUE(eventually([] { return sh("xclip -selection clipboard -o") == "earlier"; }));
  ASSERT_TRUE(service_->paste("hello w\xC3\xB6rld", false).ok());
  const auto pasted_at = std::chrono::steady_clock::now();
  const std::string targets = sh("xclip -selection clipboard -o -t TARGETS");
  if (std::chrono::steady_clock::now() - pasted_at < 250ms) {
    EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos) << targets;
  }
  EXPECT_TRUE(eventually([&] { return w.text() == "hello w\xC3\xB6rld"; })) << w.text();
  ASSERT_TRUE(eventually([] { return sh("xclip -selection clipboard -o") == "earlier"; }));
  EXPECT_GE(std::chrono::steady_clock::now() - pasted_at, 290ms) << "the earlier text came back too soon";
}

TEST_F(KeysOnX, CopiedTextIsPlainAndLargeTextGoesOverInPieces) {
  ASSERT_TRUE(service_->copy("for you").ok());
  EXPECT_EQ(sh("xclip -selection clipboard -o"), "for you");
  EXPECT_EQ(sh("xclip -selection clipboard -o -t TARGETS").find("x-kde-passwordManagerHint"), std::string::npos);
  const std::string big(3 << 20, 'x');
  ASSERT_TRUE(service_->copy(big).ok());
  EXPECT_EQ(sh("xclip -selection clipboard -o").size(), big.size());
  // And back: a large text another program owns is read whole.
  sh("head -c 2500000 /dev/zero | tr '\\0' y | xclip -selection clipboard -i >/dev/null 2>&1");
  // xclip's background half sends its claim on the selection only after the command returns.
  ASSERT_TRUE(eventually([] { return sh("xclip -selection clipboard -o | head -c 1") == "y"; }));
  auto read = clipboard_->read_text();
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->size(), 2500000u);
  EXPECT_EQ((*read)->find_first_not_of('y'), std::string::npos);
}

TEST_F(KeysOnX, TerminalsGetControlShiftV) {
  TestWindow w("konsole");
  show(w);
  ASSERT_TRUE(paste::is_terminal(foreground_->front()->name)) << foreground_->front()->name;
  ASSERT_TRUE(service_->paste("ls", false).ok());
  EXPECT_TRUE(eventually([&] { return w.has_line("key v 110"); }));
  EXPECT_FALSE(w.has_line("key v 100"));
}

// A real terminal (Debian's xterm as it comes, where Control+Shift+C is an
// interrupt too) running a program that an interrupt would end.
TEST_F(KeysOnX, InATerminalTheSelectionIsReadWithoutInterruptingItsProgram) {
  const pid_t xterm =
      testing::spawn({"/usr/bin/xterm", "-geometry", "60x5", "-e", "sh", "-c", "echo pickme; exec sleep 60"});
  ASSERT_GT(xterm, 0);
  const auto alive = [&] { return ::waitpid(xterm, nullptr, WNOHANG) == 0; };
  std::string wid;
  ASSERT_TRUE(eventually(
      [&] {
        wid = sh("xdotool search --onlyvisible --pid " + std::to_string(xterm) + " 2>/dev/null | head -1");
        wid.erase(wid.find_last_not_of('\n') + 1);
        if (wid.empty()) return false;
        sh("xdotool windowactivate " + wid + " 2>/dev/null");
        return foreground_->front() && foreground_->front()->pid == xterm;
      },
      30000ms, 100ms));
  const std::string label = foreground_->front()->name;
  ASSERT_TRUE(paste::is_terminal(label)) << label;

  // Double-click the word on the first line.
  ASSERT_TRUE(eventually(
      [&] {
        sh("xdotool mousemove --window " + wid + " 15 8 click --repeat 2 --delay 80 1");
        return sh("xclip -selection primary -o 2>/dev/null") == "pickme";
      },
      5000ms, 200ms));
  EXPECT_EQ(service_->selected_text(), std::optional<std::string>("pickme"))
      << "clipboard: " << sh("xclip -selection clipboard -o 2>&1");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(alive()) << "the terminal's program was interrupted";

  auto refused = service_->run_voice_command(paste::VoiceCommand::Undo, label, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sentence(), "That command doesn't work in terminals.");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(alive());
  testing::kill_and_reap(xterm);
}

TEST_F(KeysOnX, ReplacingTheLastPasteLeavesOnlyTheNewText) {
  TestWindow w;
  show(w);
  ASSERT_TRUE(service_->paste("first draft", false).ok());
  ASSERT_TRUE(eventually([&] { return w.text() == "first draft"; })) << w.text();
  ASSERT_TRUE(service_->replace_last_paste(w.pid(), "second").ok());
  EXPECT_TRUE(eventually([&] { return w.text() == "second"; })) << w.text();
  auto r = service_->replace_last_paste(w.pid() + 100000, "third");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "You switched apps, so nothing was changed.");
}

TEST_F(KeysOnX, SelectAllThenSelectedTextReadsTheEntry) {
  TestWindow w;
  show(w);
  ASSERT_TRUE(service_->paste("pick me", false).ok());
  ASSERT_TRUE(eventually([&] { return w.text() == "pick me"; }));
  // No put-back follows to wait for: the clipboard held nothing before the paste (SetUp).
  ASSERT_TRUE(service_->run_voice_command(paste::VoiceCommand::SelectAll, "Test", std::nullopt).ok());
  EXPECT_EQ(service_->selected_text(), std::optional<std::string>("pick me"));
}

}  // namespace
}  // namespace pelimo
