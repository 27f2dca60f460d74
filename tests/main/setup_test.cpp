#include "main/setup.h"

#include <gtest/gtest.h>

#include "app/core/keychain.h"
#include "util/log.h"
#include "app/core/state.h"
#include "app/core/store.h"
#include "support/fake_shell.h"
#include "support/files.h"

namespace pelimo::app {
namespace {

namespace fs = std::filesystem;

struct Setup : ::testing::Test {
  fs::path home;
  fs::path folder;
  testing::FakeShell shell;
  FakeClock clock;
  App app{shell, clock, {}, {}, {}};
  std::unique_ptr<log::LogFile> log_file;
  std::vector<std::string> steps;
  SetupHooks hooks;
  std::optional<std::string> session;

  void SetUp() override {
    char tmpl[] = "/tmp/pelimo-setup-XXXXXX";
    home = mkdtemp(tmpl);
    folder = home / ".config" / "app.pelimo.desktop";
    hooks.log_init = [this](const fs::path& f) { log_file = log::LogFile::open(f); };
    hooks.log_write = [this](std::string_view m) {
      if (log_file) log_file->write_line(log::format_line(clock.now(), m));
    };
    auto record = [this](const char* name) { return [this, name](auto&&...) { steps.push_back(name); }; };
    hooks.load_workspace = record("workspace");
    hooks.start_housekeeping = record("housekeeping");
    hooks.setup_pill = [this]() -> Result<void> { steps.push_back("pill"); return {}; };
    hooks.setup_tray = [this]() -> Result<void> { steps.push_back("tray"); return {}; };
    hooks.login_item_registered = [this] { steps.push_back("login?"); return false; };
    hooks.register_login_item = record("login!");
    hooks.get_key = [this](std::string_view account) { return account == "session" ? session : std::nullopt; };
    hooks.start_updater = [this](App&, bool at_login) -> Result<void> {
      steps.push_back(at_login ? "updater(login)" : "updater");
      return {};
    };
    hooks.start_meetings = record("meetings");
    hooks.register_file_dialog = [this]() -> Result<void> { steps.push_back("dialog"); return {}; };
    hooks.start_dictation = record("dictation");
    hooks.warm_up = record("warm-up");
    hooks.start_statistics = record("statistics");
  }
  void TearDown() override {
    delete app.state_or_null();
    fs::remove_all(home);
  }
  Result<void> run(std::vector<std::string> args = {"pelimo"}) { return run_setup(app, {folder, std::move(args)}, hooks); }
};

TEST_F(Setup, FirstStartCreatesTheFolderWritesTheStartLineFirstAndRunsEveryStepInOrder) {
  ASSERT_FALSE(fs::exists(folder));
  ASSERT_TRUE(run().ok());
  ASSERT_TRUE(fs::is_directory(folder));
  const std::string log = testing::read_text(folder / "pelimo.log");
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_EQ(first.substr(first.find("  ") + 2), "Pelimo 0.2.24 started (hosted edition)") << log;
  EXPECT_EQ(start_line(), "Pelimo 0.2.24 started (hosted edition)");
  EXPECT_NE(app.state_or_null(), nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"workspace", "housekeeping", "pill", "tray", "login?", "updater",
                                             "meetings", "dialog", "dictation", "warm-up", "statistics"}));
  EXPECT_EQ(shell.show_main_calls(), 1);
}

TEST_F(Setup, MainWindowStaysHiddenOnlyForASignedInOnboardedStartAtLogin) {
  struct Case {
    bool at_login, signed_in, onboarded, shown;
  } cases[] = {
      {true, true, true, false}, {false, true, true, true}, {true, false, true, true},
      {true, true, false, true}, {false, false, false, true},
  };
  for (const auto& c : cases) {
    testing::FakeShell fresh;
    App a{fresh, clock, {}, {}, {}};
    fs::remove_all(folder);
    fs::create_directories(folder);
    settings::Settings s;
    s.onboarded = c.onboarded;
    ASSERT_TRUE(settings::Store(folder).save_settings(s).ok());
    session = c.signed_in ? std::optional<std::string>("token") : std::nullopt;
    std::vector<std::string> args = {"pelimo"};
    if (c.at_login) args.push_back("--background");
    ASSERT_TRUE(run_setup(a, {folder, args}, hooks).ok());
    EXPECT_EQ(fresh.show_main_calls(), c.shown ? 1 : 0)
        << "login " << c.at_login << " session " << c.signed_in << " onboarded " << c.onboarded;
    delete a.state_or_null();
  }
  // The updater learns that the start was at login.
  EXPECT_NE(std::find(steps.begin(), steps.end(), "updater(login)"), steps.end());
}

TEST_F(Setup, ArgumentsMatchBackgroundExactly) {
  EXPECT_TRUE(started_at_login({"pelimo", "--background"}));
  EXPECT_FALSE(started_at_login({"pelimo", "--Background"}));
  EXPECT_FALSE(started_at_login({"pelimo", "--background=1"}));
  EXPECT_FALSE(started_at_login({"pelimo"}));
}

TEST_F(Setup, AFatalStepEndsTheSetupWithItsErrorAndNothingAfterItRuns) {
  struct Case {
    const char* fails;
    std::vector<std::string> ran;
  } cases[] = {
      {"pill", {"workspace", "housekeeping", "pill"}},
      {"tray", {"workspace", "housekeeping", "pill", "tray"}},
      {"updater", {"workspace", "housekeeping", "pill", "tray", "login?", "updater"}},
      {"dialog", {"workspace", "housekeeping", "pill", "tray", "login?", "updater", "meetings", "dialog"}},
  };
  for (const auto& c : cases) {
    steps.clear();
    SetupHooks h = hooks;
    const std::string fails = c.fails;
    auto failing = [this, fails]() -> Result<void> {
      steps.push_back(fails);
      return Error(fails + " broke");
    };
    if (fails == "pill") h.setup_pill = failing;
    if (fails == "tray") h.setup_tray = failing;
    if (fails == "dialog") h.register_file_dialog = failing;
    if (fails == "updater") h.start_updater = [failing](App&, bool) { return failing(); };
    testing::FakeShell fresh;
    App a{fresh, clock, {}, {}, {}};
    auto r = run_setup(a, {folder, {"pelimo"}}, h);
    ASSERT_FALSE(r.ok()) << fails;
    EXPECT_EQ(r.error().sentence(), fails + " broke");
    EXPECT_EQ(steps, c.ran) << fails;
    delete a.state_or_null();
  }
}

TEST_F(Setup, WithoutAConfigurationFolderOrHttpClientStartUpFails) {
  EXPECT_FALSE(run_setup(app, {std::nullopt, {"pelimo"}}, hooks).ok());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(app.state_or_null(), nullptr);

  hooks.make_client = []() -> Result<std::shared_ptr<cloud::HttpClient>> { return Error("no TLS"); };
  auto r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), "couldn't build the HTTP client: no TLS");
  EXPECT_EQ(app.state_or_null(), nullptr);
  EXPECT_EQ(steps, std::vector<std::string>{"workspace"});
}

TEST_F(Setup, UnboundStepsAreSkippedAndThePillStepNeedsAPill) {
  shell.close_window("pill");
  SetupHooks bare;
  bare.setup_tray = hooks.setup_tray;
  bare.setup_pill = hooks.setup_pill;
  ASSERT_TRUE(run_setup(app, {folder, {"pelimo"}}, bare).ok());
  EXPECT_EQ(steps, std::vector<std::string>{"tray"});
  EXPECT_NE(app.state_or_null(), nullptr);
}

TEST_F(Setup, ARegisteredLoginItemIsRegisteredAgain) {
  hooks.login_item_registered = [this] { steps.push_back("login?"); return true; };
  ASSERT_TRUE(run().ok());
  auto at = std::find(steps.begin(), steps.end(), "login?");
  ASSERT_NE(at, steps.end());
  EXPECT_EQ(*(at + 1), "login!");
}

TEST_F(Setup, PrivacyStartsWithAnEmptyHistoryAndEmptiesTheFile) {
  fs::create_directories(folder);
  settings::Store store(folder);
  settings::Settings s;
  s.privacy = true;
  ASSERT_TRUE(store.save_settings(s).ok());
  settings::HistoryItem item;
  item.at = static_cast<std::uint64_t>(clock.unix_ms());
  item.text = "secret words";
  ASSERT_TRUE(store.save_history({item}).ok());
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(app.state_or_null()->history.get().empty());
  EXPECT_TRUE(store.history().empty());
  EXPECT_EQ(testing::read_text(store.history_path()).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace pelimo::app
