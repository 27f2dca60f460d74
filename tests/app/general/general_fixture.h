#pragma once
// The general commands registered on a real dispatcher, over a shared state
// whose record files live in a temporary configuration folder.
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/keychain.h"
#include "app/core/test_files.h"
#include "app/core/state.h"
#include "app/dispatch/dispatcher.h"
#include "app/general/general.h"
#include "app/runtime.h"
#include "platform/secret/memory_keychain.h"
#include "support/fake_shell.h"
#include "util/clock.h"

namespace pelimo::testing {

struct GeneralFixture : ::testing::Test {
  TempDir temp;
  std::filesystem::path dir = temp.path();
  FakeShell shell;
  FakeClock clock{1'700'000'000'000};
  app::Runtime runtime{2, 2};
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::Dispatcher> dispatcher;
  std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();

  // Doubles behind the hooks.
  std::vector<hotkey::Bindings> rebinds;
  std::function<void()> during_rebind;  // runs inside the re-bind, between the two settings locks
  bool autostart = false;
  std::optional<std::string> autostart_error;

  void SetUp() override {
    settings::install_keychain(keychain);
    app.reset(new app::App{shell, clock, runtime.executor(), runtime.blocking_executor(), dir});
    shell.add_window("main");
    shell.add_window("pill");
  }

  void TearDown() override {
    runtime.stop();
    settings::install_keychain(nullptr);
  }

  app::GeneralHooks hooks() {
    app::GeneralHooks h;
    h.set_bindings = [this](const hotkey::Bindings& b) {
      rebinds.push_back(b);
      if (during_rebind) during_rebind();
    };
    h.launch_at_login_enabled = [this] { return autostart; };
    h.set_launch_at_login = [this](bool on) -> Result<void> {
      if (autostart_error) return Error(*autostart_error);
      autostart = on;
      return {};
    };
    return h;
  }

  // Builds the state as the setup routine does, from what the folder holds.
  void start(app::GeneralHooks h) {
    settings::Store store(dir);
    auto s = store.settings();
    auto u = store.usage();
    auto hist = store.history();
    state = std::make_unique<app::AppState>(store, std::move(s), std::move(u), std::move(hist), nullptr);
    app->state = state.get();
    dispatcher = std::make_unique<app::Dispatcher>(*app);
    app::register_general_commands(*dispatcher, std::move(h));
  }
  void start() { start(hooks()); }

  // Calls a command and waits (bounded) for its one answer.
  app::Answer call(const std::string& name, json::Value args = json::Value::object()) {
    std::promise<app::Answer> answered;
    auto fut = answered.get_future();
    auto p = std::make_shared<std::promise<app::Answer>>(std::move(answered));
    dispatcher->invoke(name, std::move(args), [p](app::Answer a) { p->set_value(std::move(a)); });
    if (fut.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return Error("no answer");
    }
    return fut.get();
  }

  json::Value state_json() {
    auto a = call("get_state");
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().sentence());
    return a.ok() ? json::Value::parse(a->dump()) : json::Value();
  }

  // A directory where a record file should be, so that its save fails.
  void block(const std::string& file) {
    std::filesystem::remove(dir / file);
    std::filesystem::create_directories(dir / file / "in-the-way");
  }
  void unblock(const std::string& file) { std::filesystem::remove_all(dir / file); }
};

}  // namespace pelimo::testing
