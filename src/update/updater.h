#pragma once
// The updater task: checks 15 s after start and then 6 hours after each cycle
// ends; stages a verified update for the main window to offer, or installs it
// at once in the first cycle of a start at login. `install_update` installs
// the staged one on request.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/app.h"
#include "app/commands.h"
#include "update/self_updater.h"

namespace pelimo::update {

// The staged-update slot: at most one verified update with its package.
class Pending {
 public:
  std::optional<std::string> version() const;
  void store(Update update, Bytes package);
  std::optional<std::pair<Update, Bytes>> take();

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<Update, Bytes>> staged_;
};

struct UpdaterHooks {
  // Gets the self-updater; may fail (for example without a usable key).
  std::function<Result<SelfUpdater*>()> get_updater;
  // Waits on the async runtime; tests pass one that moves a fake clock.
  std::function<boost::asio::awaitable<void>(std::chrono::seconds)> sleep;
  // Whether a dictation runs (the shared busy flag).
  std::function<bool()> busy;
  // Whether a notes recording or an import runs: no update is installed then.
  std::function<bool()> notes_running;
  std::function<void(std::string_view)> log;
};

inline constexpr std::chrono::seconds kFirstWait{15};
inline constexpr std::chrono::seconds kCycleWait{21'600};

class Updater {
 public:
  Updater(app::App& app, UpdaterHooks hooks) : app_(app), hooks_(std::move(hooks)) {}

  Pending& pending() { return pending_; }

  // Spawns the task on the async runtime and returns at once.
  void start(bool at_login);
  // The task itself: runs for the life of the process.
  boost::asio::awaitable<void> run(bool at_login);
  // One check; installs at once when `install_at_login`, else stages.
  boost::asio::awaitable<Result<void>> check(bool install_at_login);
  // Installs the staged update and restarts; returns only to report a failure.
  Result<void> install();
  // The `install_update` command.
  app::Answer install_update();

 private:
  app::App& app_;
  UpdaterHooks hooks_;
  Pending pending_;
};

}  // namespace pelimo::update
