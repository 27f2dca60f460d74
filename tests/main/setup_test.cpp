/*
 * Runs the start-up sequence with its outside effects replaced by a recorder, so that the order of
 * the steps and the point where a failure stops them can be compared as lists of names. The Setup
 * fixture gives run_setup a fake shell, a fake clock and a configuration folder below a temporary
 * home; settings, history and the log are real files there. Tests prepare that folder or the
 * recorder first, call run_setup, then check the recorded steps, the files, the main window calls
 * and the state left in the App. Each App that got a state must have it deleted by the test or the
 * fixture.
 */
#include "main/setup.h"

#include <sys/wait.h>
#include <unistd.h>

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

// Records each step by name; `fails` names the one step that answers an error.
struct RecordingSteps : StartupSteps {
  Clock& clock;
  std::vector<std::string> steps;
  std::unique_ptr<log::LogFile> log_file;
  std::optional<std::string> session;
  bool login_registered = false;
  std::string fails;

  explicit RecordingSteps(Clock& c) : clock(c) {}

  // Records the name before deciding on failure, so a failing step is still the last entry in
  // steps. With fails set to "tray", the list ends in "tray" and the error reads "tray broke".
  Result<void> step(const std::string& name) {
    steps.push_back(name);
    if (name == fails) return Error(name + " broke");
    return {};
  }

  // Opens a real log file, because the first-start test reads the written text back.
  void open_log(const fs::path& folder) override { log_file = log::LogFile::open(folder); }
  void write_log(std::string_view line) override {
    // Lines written before open_log are dropped, so a start line logged too early would be missing
    // from the file.
    if (log_file) log_file->write_line(log::format_line(clock.now(), line));
  }
  void load_workspace() override { steps.push_back("workspace"); }
  // Success carries a null client, which is enough as long as no step uses it. The call leaves no
  // entry in steps, so the expected lists don't mention it.
  Result<std::shared_ptr<cloud::HttpClient>> make_client() override {
    if (fails == "client") return Error("no TLS");
    return std::shared_ptr<cloud::HttpClient>();
  }
  void start_housekeeping(App&) override { steps.push_back("housekeeping"); }
  Result<void> setup_pill() override { return step("pill"); }
  Result<void> setup_tray() override { return step("tray"); }
  bool login_item_registered() override {
    // "login?" stands for the question and "login!" for the registration, so a test can tell the
    // two apart and check their order.
    steps.push_back("login?");
    return login_registered;
  }
  void register_login_item() override { steps.push_back("login!"); }
  std::optional<std::string> session_token() override { return session; }
  // The name carries the at_login flag, which lets a test see what the updater was told. Setting
  // fails to "updater" therefore matches only a start that was not at login.
  Result<void> start_updater(App&, bool at_login) override { return step(at_login ? "updater(login)" : "updater"); }
  void start_dictation(App&, const hotkey::Bindings&) override { steps.push_back("dictation"); }
  void warm_up(App&) override { steps.push_back("warm-up"); }
  void start_statistics(App&) override { steps.push_back("statistics"); }
  void start_meetings(App&) override { steps.push_back("meetings"); }
};

struct Setup : ::testing::Test {
  fs::path home;
  fs::path folder;
  testing::FakeShell shell;
  FakeClock clock;
  App app{shell, clock, {}, {}, {}};
  RecordingSteps recorder{clock};
  // An alias into recorder, which must be declared before it.
  std::vector<std::string>& steps = recorder.steps;

  void SetUp() override {
    char tmpl[] = "/tmp/pelimo-setup-XXXXXX";
    home = mkdtemp(tmpl);
    // Only the path is set; the folder is not created, so that a test can see run_setup create it.
    folder = home / ".config" / "app.pelimo.desktop";
  }
  void TearDown() override {
    delete app.state_or_null();
    fs::remove_all(home);
  }
  Result<void> run(std::vector<std::string> args = {"pelimo"}) { return run_setup(app, {folder, std::move(args)}, recorder); }
};

TEST_F(Setup, FirstStartCreatesTheFolderWritesTheStartLineFirstAndRunsEveryStepInOrder) {
  ASSERT_FALSE(fs::exists(folder));
  ASSERT_TRUE(run().ok());
  ASSERT_TRUE(fs::is_directory(folder));
  const std::string log = testing::read_text(folder / "pelimo.log");
  const std::string first = log.substr(0, log.find('\n'));
  // A log line is a prefix, two spaces and the text, so the text begins two characters after the
  // first double space.
  EXPECT_EQ(first.substr(first.find("  ") + 2), "Pelimo 0.2.24 started (hosted edition)") << log;
  EXPECT_EQ(start_line(), "Pelimo 0.2.24 started (hosted edition)");
  EXPECT_NE(app.state_or_null(), nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{"workspace", "housekeeping", "pill", "tray", "login?", "updater",
                                             "meetings", "dictation", "warm-up", "statistics"}));
  EXPECT_EQ(shell.show_main_calls(), 1);
}

// A process id that no longer runs: a child that has already ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Once waitpid has collected the child, its id no longer belongs to a process; without the wait
  // it would remain as a zombie that still holds the id.
  return child;
}

TEST_F(Setup, StartUpRemovesOnlyTheTemporaryFilesOfSavesThatACrashCutShort) {
  fs::create_directories(folder / "notes");
  const std::string dead = std::to_string(ended_process());
  const std::vector<std::string> debris = {".settings.json." + dead + ".0.tmp", ".history.json." + dead + ".12.tmp",
                                           ".usage.json." + dead + ".3.tmp"};
  // Each name misses the pattern in one way: a running process, an id that isn't a number, another
  // base name, no leading name, no id or counter, a different ending, or a subfolder.
  const std::vector<std::string> kept = {
      ".settings.json.1.0.tmp",  // process 1 still runs: its save may be under way
      ".settings.json.x.0.tmp", ".notes.json." + dead + ".0.tmp", "17.tmp", ".history.json.tmp",
      "settings.json.unreadable", "notes/.history.json." + dead + ".0.tmp"};
  for (const auto& name : debris) testing::write_text(folder / name, "{");
  for (const auto& name : kept) testing::write_text(folder / name, "{");

  ASSERT_TRUE(run().ok());
  for (const auto& name : debris) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(Setup, MainWindowStaysHiddenOnlyForASignedInOnboardedStartAtLogin) {
  struct Case {
    bool at_login, signed_in, onboarded, shown;
  } cases[] = {
      {true, true, true, false}, {false, true, true, true}, {true, false, true, true},
      {true, true, false, true}, {false, false, false, true},
  };
  // The shell, App and folder are renewed for each case, so calls, state and settings don't carry
  // over. The recorder is shared on purpose: its steps add up, and the check after the loop
  // searches all of them.
  for (const auto& c : cases) {
    testing::FakeShell fresh;
    App a{fresh, clock, {}, {}, {}};
    fs::remove_all(folder);
    fs::create_directories(folder);
    settings::Settings s;
    s.onboarded = c.onboarded;
    ASSERT_TRUE(settings::Store(folder).save_settings(s).ok());
    recorder.session = c.signed_in ? std::optional<std::string>("token") : std::nullopt;
    std::vector<std::string> args = {"pelimo"};
    if (c.at_login) args.push_back("--background");
    ASSERT_TRUE(run_setup(a, {folder, args}, recorder).ok());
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

TEST_F(Setup, AFailingStepEndsTheSetupWithItsErrorAndNothingAfterItRuns) {
  struct Case {
    const char* fails;
    std::vector<std::string> ran;
  } cases[] = {
      {"pill", {"workspace", "housekeeping", "pill"}},
      {"tray", {"workspace", "housekeeping", "pill", "tray"}},
      {"updater", {"workspace", "housekeeping", "pill", "tray", "login?", "updater"}},
  };
  for (const auto& c : cases) {
    // A new recorder per case starts with an empty list, so the comparison covers this run alone.
    RecordingSteps failing{clock};
    failing.fails = c.fails;
    testing::FakeShell fresh;
    App a{fresh, clock, {}, {}, {}};
    auto r = run_setup(a, {folder, {"pelimo"}}, failing);
    ASSERT_FALSE(r.ok()) << c.fails;
    EXPECT_EQ(r.error().sentence(), std::string(c.fails) + " broke");
    EXPECT_EQ(failing.steps, c.ran) << c.fails;
    // May be null, depending on how far the setup got before the failure; deleting null does
    // nothing.
    delete a.state_or_null();
  }
}

TEST_F(Setup, WithoutAConfigurationFolderOrHttpClientStartUpFails) {
  EXPECT_FALSE(run_setup(app, {std::nullopt, {"pelimo"}}, recorder).ok());
  // Without a folder the setup stops before its first recorded step, which also leaves app and
  // recorder unused for the second half of this test.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(app.state_or_null(), nullptr);

  recorder.fails = "client";
  auto r = run();
  ASSERT_FALSE(r.ok());
  // chain() shows the outer message followed by its cause, here the "no TLS" that make_client
  // answered.
  EXPECT_EQ(r.error().chain(), "couldn't build the HTTP client: no TLS");
  EXPECT_EQ(app.state_or_null(), nullptr);
  // The workspace is loaded before the client is built, and housekeeping comes only after the
  // client.
  EXPECT_EQ(steps, std::vector<std::string>{"workspace"});
}

TEST_F(Setup, ThePillStepNeedsAPill) {
  shell.close_window("pill");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "pill"), 0);
  // Index 2 is where "pill" stands in a full run, so the tray moves up into its place.
  EXPECT_EQ(steps.at(2), "tray");
  EXPECT_NE(app.state_or_null(), nullptr);
}

TEST_F(Setup, ARegisteredLoginItemIsRegisteredAgain) {
  recorder.login_registered = true;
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
  // Searches the raw text as well, since an empty parsed history alone would not show that the old
  // words have left the file.
  EXPECT_EQ(testing::read_text(store.history_path()).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace pelimo::app
