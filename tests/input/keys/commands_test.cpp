// The shortcut commands against a real store in a temporary folder.
#include <filesystem>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "input/keys/commands.h"
#include "support/files.h"

namespace pelimo::input {
namespace {

namespace fs = std::filesystem;

// Runs the shortcut commands on a real settings store in a folder of its own and on a started
// engine. Each command takes JSON arguments, and the tests compare its answer with what then
// stands in memory, in settings.json and in the engine. Those three can differ after a failure, so
// they are checked one by one. The key state here reports every key as down, so the engine never
// drops a held key as a lost release.
struct AllUp : hotkey::KeyState {
  bool physically_down(hotkey::Vk) const override { return true; }
};

struct Fixture {
  fs::path dir;
  std::unique_ptr<app::AppState> state;
  // The order of these members matters: the engine is built from the clock and keeps using the
  // keys, so both are declared before it and destroyed after it.
  boost::asio::io_context io;
  FakeClock clock;
  AllUp keys;
  hotkey::Engine engine{clock};
  hotkey::HotkeyReceiver rx;

  explicit Fixture(bool writable = true) {
    // The test name keeps the folders of different tests apart. A parameterised test has a name
    // with a slash, such as LeavesSettingsFileAndEngineAlone/0, which makes a nested folder.
    dir = fs::temp_directory_path() / fs::path("pelimo-keys-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // An unwritable store is simply one whose folder does not exist, so saving into it fails
    // without any change of permissions.
    if (writable) fs::create_directories(dir);
    state = std::make_unique<app::AppState>(settings::Store(dir), settings::Settings::defaults(), settings::Usage{},
                                            settings::History{}, nullptr);
    auto [tx, r] = hotkey::make_channel(io.get_executor());
    rx = std::move(r);
    engine.start(std::move(tx), hotkey::Bindings::defaults(), keys);
  }
  ~Fixture() { fs::remove_all(dir); }

  std::string file() { return testing::read_text(dir / "settings.json"); }
  // Copies the bindings out inside inspect, so the comparison afterwards needs no access to the
  // hook.
  hotkey::Bindings engine_bindings() {
    hotkey::Bindings b;
    engine.inspect([&](hotkey::Hook& h) { b = h.bindings; });
    return b;
  }
};

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::Value args(const char* text) { return *json::parse(text); }

// The keys are given unsorted on purpose: 18, 17, 75 must come back in that order from the answer,
// the engine and the file.
TEST(SetShortcut, StoresKeysInTheGivenOrderAndAppliesThem) {
  Fixture f;
  auto answer = set_shortcut(*f.state, f.engine, args(R"({"action":"dictate","keys":[18,17,75]})"));
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  EXPECT_EQ(json::compact(*answer),
            R"({"dictate":[18,17,75],"hands_free":[17,18,32],"command":[17,18,91],"paste_last":[16,18,90],"copy_last":[16,18,88],"cancel":[27]})");
  EXPECT_EQ(f.engine_bindings().dictate, (hotkey::Keys{18, 17, 75}));
  auto stored = settings::read_settings_text(f.file());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->shortcuts.dictate, (hotkey::Keys{18, 17, 75}));
}

struct Refusal {
  const char* args;
  const char* sentence;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.args; }

class SetShortcutRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(SetShortcutRefused, LeavesSettingsFileAndEngineAlone) {
  Fixture f;
  auto answer = set_shortcut(*f.state, f.engine, args(GetParam().args));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), GetParam().sentence);
  EXPECT_EQ(f.state->settings.get().shortcuts, hotkey::Bindings::defaults());
  // The fixture starts with an empty folder, so a missing file shows that the refusal came before
  // any save.
  EXPECT_FALSE(fs::exists(f.dir / "settings.json"));
  EXPECT_EQ(f.engine_bindings(), hotkey::Bindings::defaults());
}

// The second row has two faults and expects the sentence about keys, so empty keys are checked
// before the action name. The third gives 18, 17 while dictate holds 17, 18: the same keys in
// another order count as the same shortcut.
INSTANTIATE_TEST_SUITE_P(
    Sentences, SetShortcutRefused,
    ::testing::Values(Refusal{R"({"action":"shout","keys":[17,75]})", "unknown action"},
                      Refusal{R"({"action":"shout","keys":[]})", "No keys pressed"},
                      Refusal{R"({"action":"command","keys":[18,17]})", "That shortcut is already used for another action"},
                      Refusal{R"({"action":"dictate","keys":[65]})",
                              "Add a modifier (Control, Option, Shift, Command or Fn) so normal typing isn't affected"}));

// The setting changes in memory first, then the save fails, and the engine is only given bindings
// after a good save, so it still cancels on 27.
TEST(SetShortcut, FailedSaveKeepsTheChangeInMemoryButNotInTheEngine) {
  Fixture f(/*writable=*/false);
  auto answer = set_shortcut(*f.state, f.engine, args(R"({"action":"cancel","keys":[17,75]})"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(f.state->settings.get().shortcuts.cancel, (hotkey::Keys{17, 75}));
  EXPECT_EQ(f.engine_bindings().cancel, hotkey::Keys{27});
}

TEST(ResetShortcuts, AnswersAndStoresTheDefaults) {
  Fixture f;
  // Without a change first, the defaults would be there anyway and the reset would prove nothing.
  ASSERT_TRUE(set_shortcut(*f.state, f.engine, args(R"({"action":"cancel","keys":[17,75]})")).ok());
  auto answer = reset_shortcuts(*f.state, f.engine);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(json::compact(*answer),
            R"({"dictate":[17,18],"hands_free":[17,18,32],"command":[17,18,91],"paste_last":[16,18,90],"copy_last":[16,18,88],"cancel":[27]})");
  EXPECT_EQ(f.engine_bindings(), hotkey::Bindings::defaults());
  EXPECT_EQ(settings::read_settings_text(f.file())->shortcuts, hotkey::Bindings::defaults());
}

TEST(CaptureAndWindowKey, DriveTheEngine) {
  Fixture f;
  ASSERT_TRUE(capture_shortcut(f.engine, args(R"({"start":true})")).ok());
  // 162 is a sided Control code and is folded to 17, as the captured keys below show.
  ASSERT_TRUE(window_key(f.engine, args(R"({"vk":162,"down":true})")).ok());
  ASSERT_TRUE(window_key(f.engine, args(R"({"vk":75,"down":true})")).ok());
  // Releasing one captured key ends the capture, although Control is still down.
  ASSERT_TRUE(window_key(f.engine, args(R"({"vk":75,"down":false})")).ok());
  auto e = f.rx.try_receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, hotkey::HotkeyEvent(hotkey::event::Captured{{17, 75}}));
  EXPECT_FALSE(window_key(f.engine, args(R"({"vk":-1,"down":true})")).ok());
}

}  // namespace
}  // namespace pelimo::input
