#pragma once
// A dispatcher on a real runtime with a fake shell, and a recorder for the
// answers of its calls.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/dispatch/dispatcher.h"
#include "app/runtime.h"
#include "support/fake_shell.h"
#include "util/clock.h"

namespace pelimo::testing {

// Collects every answer of one call, with the thread that gave it.
class Answers {
 public:
  app::Reply reply() {
    return [this](app::Answer a) {
      std::lock_guard lock(mu_);
      answers_.push_back(std::move(a));
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // Waits (bounded) until at least `n` answers arrived; returns how many did.
  std::size_t wait_for(std::size_t n = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= n; });
    return answers_.size();
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return answers_.size();
  }
  app::Answer first() const {
    std::lock_guard lock(mu_);
    return answers_.at(0);
  }
  std::thread::id first_thread() const {
    std::lock_guard lock(mu_);
    return threads_.at(0);
  }
  // The failure text of the one answer, or "ok: <value>" for a success.
  std::string text() const {
    auto a = first();
    return a.ok() ? "ok: " + a->dump() : a.error().sentence();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<app::Answer> answers_;
  std::vector<std::thread::id> threads_;
};

// The dispatcher only asks whether the shared state exists; tests of the
// dispatcher alone give it an address it never dereferences.
inline app::AppState* state_stand_in() {
  alignas(std::max_align_t) static char storage[64];
  return reinterpret_cast<app::AppState*>(storage);
}

struct DispatchFixture : ::testing::Test {
  FakeShell shell;
  FakeClock clock;
  app::Runtime runtime{2, 1};
  app::App app{shell, clock, runtime.executor(), runtime.blocking_executor(), {}};
  app::Dispatcher dispatcher{app};

  // Tasks still running would outlive the fixture's members otherwise.
  void TearDown() override { runtime.stop(); }

  void pretend_state_exists() { app.state = state_stand_in(); }

  std::unique_ptr<Answers> call(const std::string& name, json::Value args = json::Value::object()) {
    auto answers = std::make_unique<Answers>();
    dispatcher.invoke(name, std::move(args), answers->reply());
    return answers;
  }
};

}  // namespace pelimo::testing
