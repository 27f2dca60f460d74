/*
 * Stands in for the platform shell by keeping a set of open window labels and recording what it is
 * asked to do. Code under test calls the overrides; the test then reads copies through the
 * accessors and steers later answers by adding or closing windows or setting the next pick. One
 * mutex guards all of the state, so calls may come from several threads. Posted functions wait
 * until the test calls run_main_queue.
 */
#pragma once
// An in-process shell for unit tests: records windows, events and calls.
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace pelimo::testing {

class FakeShell : public platform::Shell {
 public:
  struct Emitted {
    std::string window;
    std::string event;
    json::Ordered payload;
  };

  void emit(std::string_view window, std::string_view event, const json::Ordered& payload) override {
    std::lock_guard lock(mu_);
    // Events to a window that is not open are dropped without a record, so a test that expects
    // events for a window other than the pill must open it first.
    if (!windows_.count(std::string(window))) return;
    events_.push_back({std::string(window), std::string(event), payload});
  }
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    main_queue_.push_back(std::move(fn));
  }
  bool window_exists(std::string_view window) const override {
    std::lock_guard lock(mu_);
    return windows_.count(std::string(window)) > 0;
  }
  Result<void> show_main() override {
    std::lock_guard lock(mu_);
    ++show_main_calls_;
    windows_.insert("main");
    return {};
  }
  void pill_clickable(bool clickable) override {
    std::lock_guard lock(mu_);
    clickable_.push_back(clickable);
  }
  Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened_.push_back(url);
    return {};
  }
  Result<void> reveal_file(const std::filesystem::path& path) override {
    std::lock_guard lock(mu_);
    revealed_.push_back(path);
    return {};
  }
  // The pick is not used up: each call gives the same answer until set_next_pick changes it, and
  // nullopt before it is first set.
  std::optional<platform::PickedFile> pick_file(const std::string&, const platform::FileFilter&) override {
    std::lock_guard lock(mu_);
    return next_pick_;
  }
  // Records the code and returns, so the caller's code goes on running; a later call replaces the
  // code.
  void exit(int code) override {
    std::lock_guard lock(mu_);
    exit_code_ = code;
  }

  // Runs what was posted to the main thread, in order.
  void run_main_queue() {
    std::deque<std::function<void()>> q;
    {
      // The queue is swapped out under the lock and run without it. The mutex is not recursive, so
      // a function that called back into the shell would otherwise deadlock. Anything posted
      // meanwhile lands in the fresh queue and waits for the next call.
      std::lock_guard lock(mu_);
      q.swap(main_queue_);
    }
    for (auto& fn : q) fn();
  }

  void add_window(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.insert(label);
  }
  void close_window(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.erase(label);
  }
  std::vector<Emitted> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Emitted> events_named(const std::string& name) const {
    std::lock_guard lock(mu_);
    std::vector<Emitted> out;
    for (const auto& e : events_)
      if (e.event == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  int show_main_calls() const {
    std::lock_guard lock(mu_);
    return show_main_calls_;
  }
  std::vector<bool> clickable_calls() const {
    std::lock_guard lock(mu_);
    return clickable_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::filesystem::path> revealed() const {
    std::lock_guard lock(mu_);
    return revealed_;
  }
  void set_next_pick(std::optional<platform::PickedFile> p) {
    std::lock_guard lock(mu_);
    next_pick_ = std::move(p);
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mu_);
    return exit_code_;
  }

 private:
  mutable std::mutex mu_;
  // The pill is open from the start; "main" joins once show_main or add_window is called.
  std::set<std::string> windows_{"pill"};
  std::vector<Emitted> events_;
  std::deque<std::function<void()>> main_queue_;
  int show_main_calls_ = 0;
  std::vector<bool> clickable_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
  std::optional<platform::PickedFile> next_pick_;
  std::optional<int> exit_code_;
};

}  // namespace pelimo::testing
