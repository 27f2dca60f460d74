/*
 * Drives the background update task and the user's install command with a scripted self-updater, a
 * fake shell and a fake clock. The task runs as a coroutine whose waits return at once and move
 * the clock on, so hours of cycles pass instantly. After a set number of waits the sleep hook
 * throws to end the otherwise endless loop, and the test then reads the counters, log lines and
 * events left in the fixture. Settings must be made before the task is run.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/fake_shell.h"
#include "update/updater.h"

namespace pelimo::update {
namespace {

// Thrown by the sleep hook to leave the task's loop; run() takes it as the expected end.
struct StopTask {};

// A self-updater whose answers the test scripts.
class ScriptedUpdater : public SelfUpdater {
 public:
  // By default the check works and finds no update.
  Result<std::optional<Update>> check_result = std::optional<Update>{};
  Result<Bytes> download_result = Bytes{1, 2, 3};
  Result<void> install_result = Result<void>{};
  int checks = 0, downloads = 0, installs = 0, restarts = 0;
  // The bytes of the last successful install; a failing one leaves them alone.
  Bytes installed;

  Result<std::optional<Update>> check() override {
    ++checks;
    return check_result;
  }
  Result<Bytes> download(const Update&) override {
    ++downloads;
    return download_result;
  }
  Result<void> install(const Bytes& b) override {
    ++installs;
    if (install_result.ok()) installed = b;
    return install_result;
  }
  Result<void> restart() override {
    ++restarts;
    // Coming back at all means that the restart didn't happen, so the fake answers an error.
    return Error("restarted");  // the real one does not return
  }
};

Update offer() { return Update{"0.3.0", "0.2.24", "http://u/p", "sig"}; }

// The order of the members matters: app is built from shell, clock and io, and updater from app
// and the hooks, so those must be declared first.
struct Fixture {
  boost::asio::io_context io;
  testing::FakeShell shell;
  FakeClock clock{1'700'000'000'000};
  app::App app{shell, clock, io.get_executor(), io.get_executor(), {}};
  ScriptedUpdater self;
  // The hooks read these flags at each call, so a test can change them after the updater has been
  // built.
  bool get_fails = false;
  bool busy = false;
  bool notes = false;
  std::vector<std::string> log;
  std::vector<std::int64_t> log_times;
  std::vector<long> sleeps;
  int max_sleeps = 3;
  Updater updater{app, hooks()};

  Fixture() { shell.add_window("main"); }

  UpdaterHooks hooks() {
    UpdaterHooks h;
    h.get_updater = [this]() -> Result<SelfUpdater*> {
      if (get_fails) return Error("no updater");
      return &self;
    };
    h.sleep = [this](std::chrono::seconds s) -> boost::asio::awaitable<void> {
      // Checked before the wait is recorded, so sleeps ends with exactly max_sleeps entries. With
      // 2, two waits return and the third request throws.
      if (static_cast<int>(sleeps.size()) == max_sleeps) throw StopTask{};
      sleeps.push_back(static_cast<long>(s.count()));
      // Moves the fake clock by the whole wait, which lets log_times show when a line would have
      // been written.
      clock.advance(s);
      co_return;
    };
    h.busy = [this] { return busy; };
    h.notes_running = [this] { return notes; };
    h.log = [this](std::string_view line) {
      log.emplace_back(line);
      // Kept in step with log: the same index gives a line and its time.
      log_times.push_back(clock.unix_ms());
    };
    return h;
  }

  // Runs the task until it asks for its (max_sleeps + 1)-th wait.
  void run(bool at_login) {
    bool stopped = false;
    boost::asio::co_spawn(io, updater.run(at_login), [&](std::exception_ptr e) {
      try {
        // Another exception than StopTask passes through the handler and out of io.run(), so it
        // fails the test instead of being lost.
        if (e) std::rethrow_exception(e);
      } catch (const StopTask&) {
        stopped = true;
      }
    });
    io.run();
    // Also fails if the task returned by itself, since it is meant to loop until stopped.
    ASSERT_TRUE(stopped);
  }
};

TEST(UpdaterTask, NoUpdateLeavesNoTrace) {
  Fixture f;
  f.run(false);
  // The first wait is 15 seconds and the later ones six hours. A check follows each wait, so three
  // waits give three checks before the fourth request stops the task.
  EXPECT_EQ(f.sleeps, (std::vector<long>{15, 21'600, 21'600}));
  EXPECT_EQ(f.self.checks, 3);
  EXPECT_TRUE(f.log.empty());
  EXPECT_TRUE(f.shell.events().empty());
}

TEST(UpdaterTask, FailingCheckLogsOneLinePerCycle) {
  Fixture f;
  // The log shows the whole chain, outermost first, where a sentence for the user shows just the
  // outer part.
  f.self.check_result = Error("Couldn't check for updates.").context("outer");
  f.max_sleeps = 2;
  f.run(false);
  ASSERT_EQ(f.log.size(), 2u);
  EXPECT_EQ(f.log[0], "update check failed: outer: Couldn't check for updates.");
  EXPECT_EQ(f.log_times[0], 1'700'000'000'000 + 15'000);  // the first one 15 s after start
  EXPECT_EQ(f.log_times[1], 1'700'000'000'000 + 15'000 + 21'600'000);

  // Failing to get an updater at all is logged in the same form as a failing check.
  Fixture g;
  g.get_fails = true;
  g.max_sleeps = 1;
  g.run(false);
  EXPECT_EQ(g.log, (std::vector<std::string>{"update check failed: no updater"}));
}

TEST(UpdaterTask, StagesOnceAndStopsChecking) {
  Fixture f;
  f.self.check_result = std::optional<Update>{offer()};
  // Three waits pass here but just the first is followed by a check: a staged update halts further
  // checks, and nothing is installed without the user.
  f.run(false);
  EXPECT_EQ(f.self.checks, 1);  // no checks while staged
  EXPECT_EQ(f.self.downloads, 1);
  EXPECT_EQ(f.self.installs, 0);
  EXPECT_EQ(f.updater.pending().version(), "0.3.0");
  auto events = f.shell.events_named("update-ready");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  // The payload is a bare JSON string, hence the quotes inside the expected text.
  EXPECT_EQ(json::compact(events[0].payload), "\"0.3.0\"");
  EXPECT_EQ(f.log, (std::vector<std::string>{"update 0.3.0 available (running 0.2.24), downloading"}));
}

TEST(UpdaterTask, InstallsAtLoginWithoutEvent) {
  Fixture f;
  f.self.check_result = std::optional<Update>{offer()};
  f.max_sleeps = 1;
  f.run(true);
  EXPECT_EQ(f.self.installs, 1);
  EXPECT_EQ(f.self.restarts, 1);
  EXPECT_TRUE(f.shell.events_named("update-ready").empty());
  // At least two lines, not exactly two: the scripted restart returns with an error, and what is
  // logged after that is left open here.
  ASSERT_GE(f.log.size(), 2u);
  EXPECT_EQ(f.log[0], "update 0.3.0 available (running 0.2.24), downloading");
  EXPECT_EQ(f.log[1], "installing update 0.3.0 at login");
}

TEST(UpdaterTask, FailedLoginInstallDiscardsThenNextCycleStages) {
  Fixture f;
  f.self.check_result = std::optional<Update>{offer()};
  f.self.install_result = Error("disk full");
  f.max_sleeps = 2;
  f.run(true);
  // One install over two cycles: the first fails at login and drops the update, the second
  // downloads it again and keeps it for the user.
  EXPECT_EQ(f.self.installs, 1);
  EXPECT_EQ(f.self.restarts, 0);
  EXPECT_EQ(f.log[2], "update check failed: disk full");
  // The second cycle is no longer the first: it stages instead of installing.
  EXPECT_EQ(f.updater.pending().version(), "0.3.0");
  EXPECT_EQ(f.shell.events_named("update-ready").size(), 1u);
}

TEST(UpdaterTask, RecordingAtLoginStagesInsteadOfInstalling) {
  Fixture f;
  f.self.check_result = std::optional<Update>{offer()};
  // Running notes hold back the install at login, but the downloaded update stays ready for later.
  f.notes = true;
  f.max_sleeps = 1;
  f.run(true);
  EXPECT_EQ(f.self.installs, 0);
  EXPECT_EQ(f.updater.pending().version(), "0.3.0");
}

TEST(InstallUpdate, RefusalsAndOutcomes) {
  Fixture f;
  // Nothing staged: the sentence, and no log line.
  EXPECT_EQ(f.updater.install_update().error().sentence(), "No update is ready yet.");
  EXPECT_TRUE(f.log.empty());

  // Fills the slot directly, which skips the check and the download.
  f.updater.pending().store(offer(), Bytes{9});
  f.busy = true;
  EXPECT_EQ(f.updater.install_update().error().sentence(), "Finish your dictation first.");
  f.busy = false;
  f.notes = true;
  EXPECT_EQ(f.updater.install_update().error().sentence(), "Stop taking notes before you update Pelimo.");
  f.notes = false;
  EXPECT_EQ(f.updater.pending().version(), "0.3.0");  // refusals leave the slot alone
  EXPECT_EQ(f.self.installs, 0);

  f.self.install_result = Error("Couldn't install the update.").context("outer sentence");
  // The user gets the outer sentence alone, without the cause beneath it.
  EXPECT_EQ(f.updater.install_update().error().sentence(), "outer sentence");
  // Unlike the login install, this line has no "at login" ending, and the failure adds no line
  // after it.
  EXPECT_EQ(f.log.back(), "installing update 0.3.0");
  // A failed install discards the update.
  EXPECT_EQ(f.updater.install_update().error().sentence(), "No update is ready yet.");

  f.self.install_result = Result<void>{};
  f.updater.pending().store(offer(), Bytes{7, 7});
  (void)f.updater.install_update();
  // The staged bytes themselves reach install, and a restart follows. The command's result is
  // ignored because the fake restart returns an error.
  EXPECT_EQ(f.self.installed, (Bytes{7, 7}));
  EXPECT_EQ(f.self.restarts, 1);
}

}  // namespace
}  // namespace pelimo::update
