/*
 * Gives tests a whole application over a temporary folder, with a fake shell, a settable clock, an
 * in-memory keychain and a fake HTTP client whose answers the test queues. The constructor ties
 * the application to its state, and SetUp then installs the process-wide pieces, the keychain with
 * a session token and the workspace number, which TearDown puts back. Tests seed notes with `put`,
 * run the code under test and read the result with `stored`.
 */
#pragma once
// A note store in a temporary folder whose application talks to a scripted
// service: the fixture of the tests of writing, sharing and hosting.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "../cloud/rest/support.h"
#include "app/app.h"
#include "app/core/keychain.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "notes/store.h"
#include "platform/secret/memory_keychain.h"
#include "support/fake_shell.h"
#include "support/run_awaitable.h"
#include "support/temp_dir.h"

namespace pelimo::notes::testing {

// 2023-11-14T22:13:20Z.
inline constexpr std::int64_t NOW = 1'700'000'000'000;

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture()
      : app{shell, clock, io.get_executor(), io.get_executor(), home.path() / "config"},
        state(settings::Store(home.path() / "config"), settings::Settings::defaults(), {}, {}, client) {
    // The application reaches its state through this pointer, which has to be set before a test
    // calls anything that looks up settings or the client.
    app.state.store(&state);
    std::filesystem::create_directories(home.path() / "config");
    shell.add_window("main");
  }
  void SetUp() override {
    settings::install_keychain(keychain);
    keychain->seed("Pelimo", "session", "tok");
    // The workspace is a global, so a value left by another test would carry over; it is cleared
    // both before and after.
    cloud::WORKSPACE.store(0);
  }
  void TearDown() override {
    settings::install_keychain(nullptr);
    cloud::WORKSPACE.store(0);
  }

  std::filesystem::path folder() { return dir(app); }
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  void put(const Note& note) { ASSERT_TRUE(save(app, note).ok()); }
  // ASSERT needs a function returning void, so a failed load is recorded with EXPECT and an empty
  // note is returned.
  Note stored(std::uint64_t id) {
    auto note = load(app, id);
    EXPECT_TRUE(note.ok()) << id;
    return note.ok() ? *note : Note{};
  }

  // Members are built in this order, and `app` and `state` take the ones above them, so they must
  // stay last.
  pelimo::testing::TempDir home;
  pelimo::testing::FakeShell shell;
  FakeClock clock{NOW};
  boost::asio::io_context io;
  std::shared_ptr<pelimo::testing::FakeHttpClient> client = std::make_shared<pelimo::testing::FakeHttpClient>();
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
  app::App app;
  app::AppState state;
};

}  // namespace pelimo::notes::testing
