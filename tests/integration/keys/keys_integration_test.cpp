// The shortcut engine and the paste service on a real X display (Xvfb with a
// window manager), driven by xdotool and checked against a small GTK window
// and xclip.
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

// Last: Xlib's macros (None, Bool...) would break the test framework's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pelimo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::eventually;
using testing::sh;

// Another program's synthetic key, on a connection of the test's own.
void fake_key(const char* keysym, bool press) {
  static Display* dpy = XOpenDisplay(nullptr);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XStringToKeysym(keysym)), press ? True : False, CurrentTime);
  XFlush(dpy);
  std::this_thread::sleep_for(10ms);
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
  sh("xdotool keydown Control_L keydown Alt_L");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}}));
  EXPECT_TRUE(input_->physically_down(hotkey::VK_CONTROL));
  sh("xdotool keyup Alt_L keyup Control_L");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Stop{}}));
  EXPECT_FALSE(input_->physically_down(hotkey::VK_CONTROL));
  EXPECT_FALSE(engine_->mods_held());
}

TEST_F(KeysOnX, ReleasingOneOfTwoControlKeysKeepsTheDictation) {
  TestWindow w;
  show(w);
  // xdotool lets go of every Control key at once, so the keys are faked here.
  fake_key("Control_L", true);
  fake_key("Control_R", true);
  fake_key("Alt_L", true);
  fake_key("Control_R", false);
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}}));
  fake_key("Control_L", false);
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Stop{}}));
  fake_key("Alt_L", false);
}

TEST_F(KeysOnX, LatchedSpaceIsKeptFromTheWindowWhileOtherKeysReachIt) {
  TestWindow w;
  show(w);
  sh("xdotool type --delay 30 a");
  ASSERT_TRUE(eventually([&] { return w.text() == "a"; })) << w.text();
  sh("xdotool keydown Control_L keydown Alt_L key space keyup Alt_L keyup Control_L");
  EXPECT_EQ(events(2), (std::vector<HotkeyEvent>{ev::Start{hotkey::Mode::Dictate, false}, ev::Lock{}}));
  sh("xdotool type --delay 30 b");
  ASSERT_TRUE(eventually([&] { return w.text() == "ab"; })) << w.text();
  EXPECT_FALSE(w.has_line("key space 101")) << "the latched Space reached the window";
  EXPECT_TRUE(w.has_line("key Control_L 000"));  // the shortcut's modifiers do reach it
  // Stopping with the dictate keys; a Space that completes no shortcut is replayed to the window.
  sh("xdotool keydown Control_L keydown Alt_L keyup Alt_L keyup Control_L");
  EXPECT_EQ(events(1), (std::vector<HotkeyEvent>{ev::Stop{}}));
  sh("xdotool type --delay 30 ' c'");
  EXPECT_TRUE(eventually([&] { return w.text() == "ab c"; })) << w.text();
  EXPECT_TRUE(w.has_line("key space 000"));
  EXPECT_TRUE(events().empty());
}

TEST_F(KeysOnX, OwnSyntheticPasteKeysLeaveTheHeldKeysAlone) {
  TestWindow w;
  show(w);
  sh("xdotool keydown Shift_L");
  ASSERT_TRUE(eventually([] { return held() == std::set<hotkey::Vk>{hotkey::VK_SHIFT}; }));
  input_->send_keys(paste::with({hotkey::VK_CONTROL}, paste::tap(hotkey::VK_V)));
  ASSERT_TRUE(eventually([&] { return w.has_line("key v 110"); })) << "the synthetic keys never arrived";
  EXPECT_EQ(held(), std::set<hotkey::Vk>{hotkey::VK_SHIFT});
  sh("xdotool keyup Shift_L");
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
