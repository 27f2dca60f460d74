// The model commands without the network: unknown identifiers, a download
// that finds every file in place, and removal.
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app.h"
#include "cloud/rest/http_client.h"
#include "fake_shell.h"
#include "local/commands.h"
#include "local/download.h"
#include "local/engine_slot.h"
#include "log_capture.h"
#include "model_files.h"
#include "support/run_awaitable.h"
#include "temp_dir.h"

namespace pelimo::local {
namespace {

using testing::TempDir;

using testing::run;

// Nothing listens there: a request that is sent fails.
constexpr const char* kNowhere = "http://127.0.0.1:9/hub";

// Drives the download and removal commands against a temporary configuration folder, a fake shell
// and a clock that stands still. A test puts model files or an engine in place, calls the command,
// then checks its answer and, where they matter, the shell's events, the log lines and what is
// left on disk. Because the download address refuses connections, a download that succeeds proves
// that no request was needed.
class ModelCommands : public ::testing::Test {
 protected:
  ModelCommands() : app_{shell_, clock_, io_.get_executor(), io_.get_executor(), config_.path()} {
    shell_.add_window("main");
  }
  TempDir config_;
  testing::FakeShell shell_;
  FakeClock clock_;
  boost::asio::io_context io_;
  // Declared last because it is built from the shell, clock, executor and folder above, which must
  // exist before it and outlive it.
  app::App app_;
};

TEST_F(ModelCommands, AnUnknownIdentifierFailsAndLogsNothing) {
  testing::LogCapture log;
  // "Base" differs from a known identifier only in case, so matching has to be exact.
  for (const char* id : {"large", "Base", ""}) {
    auto downloaded = run(local_download(app_, id, kNowhere));
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().sentence(), "Unknown model");
    auto removed = local_remove(app_, id);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().sentence(), "Unknown model");
  }
  EXPECT_TRUE(log.messages().empty());
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ModelCommands, FilesInPlaceAreKeptWithoutARequest) {
  const Model& base = *find_model("base");
  testing::install_sparse(config_.path(), base);
  std::vector<std::uint64_t> reported;
  cloud::HttpClient client;
  auto done = run(download(
      client, config_.path(), base,
      [&](std::uint64_t d, std::uint64_t t) {
        EXPECT_EQ(t, 292886385u);
        reported.push_back(d);
      },
      kNowhere));
  ASSERT_TRUE(done.ok()) << done.error().chain();
  // The reports are running totals, one for each file in place: 1,983, then 2,480,466 more, then
  // 290,403,936 more, which reaches the full size.
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{1983, 2482449, 292886385}));

  // Capturing starts after the direct download() above, so only the command's own lines are
  // compared.
  testing::LogCapture log;
  auto answer = run(local_download(app_, "base", kNowhere));
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  EXPECT_TRUE(answer->is_null());
  // The clock stands still, so only the report that reaches the total sends.
  auto events = shell_.events_named("model-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::compact(events[0].payload), R"({"done":292886385,"id":"base","total":292886385})");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"on-device model base: downloaded"});
}

TEST_F(ModelCommands, AFailedDownloadLogsOneLineAndAnswersTheOuterSentence) {
  testing::LogCapture log;
  auto answer = run(local_download(app_, "small", kNowhere));
  ASSERT_FALSE(answer.ok());
  EXPECT_FALSE(answer.error().sentence().empty());
  // The caller gets the outer sentence without the chain of causes beneath it.
  EXPECT_TRUE(answer.error().causes().empty());
  EXPECT_EQ(log.messages(), std::vector<std::string>{"on-device model small: download failed"});
  // The folder was made before the request; nothing else is in it.
  EXPECT_TRUE(std::filesystem::is_empty(config_.path() / "models" / "small"));
}

TEST_F(ModelCommands, RemoveEmptiesTheSlotAndDeletesTheFolder) {
  testing::install_sparse(config_.path(), *find_model("base"));
  {
    // The inner scope releases the lock before local_remove, which has to empty this same slot;
    // keeping it held could deadlock.
    std::lock_guard lock(engine_slot().mu);
    // An engine with nothing but a name is enough to occupy the slot, so no real model has to be
    // loaded.
    engine_slot().engine.emplace();
    engine_slot().engine->model = "base";
  }
  auto answer = local_remove(app_, "base");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(std::filesystem::exists(config_.path() / "models" / "base"));
  std::lock_guard lock(engine_slot().mu);
  EXPECT_FALSE(engine_slot().engine.has_value());
}

}  // namespace
}  // namespace pelimo::local
