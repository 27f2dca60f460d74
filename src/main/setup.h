#pragma once
// The setup routine: runs once on the main thread when the event loop is
// ready and the pill exists. It opens the log, loads the stored state, builds
// AppState and starts the background work. Work that other subsystems own
// comes in through SetupHooks; a hook left empty is skipped.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/core/bindings.h"
#include "util/error.h"

namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::app {

// The start line, the log's first line of every run.
std::string start_line();

struct SetupHooks {
  // Step 3: the log (process-wide in the program; tests open their own).
  std::function<void(const std::filesystem::path&)> log_init;
  std::function<void(std::string_view)> log_write;
  // Step 5: reads the keychain item "workspace" into the service client.
  std::function<void()> load_workspace;
  // Step 8 (fatal): the shared HTTP client.
  std::function<Result<std::shared_ptr<cloud::HttpClient>>()> make_client;
  // Step 10: starts the housekeeping thread.
  std::function<void(App&)> start_housekeeping;
  // Step 11 (fatal): places the pill; only called when the pill exists.
  std::function<Result<void>()> setup_pill;
  // Step 12 (fatal): the tray icon.
  std::function<Result<void>()> setup_tray;
  // Step 13: launch at login is registered again when it is registered.
  std::function<bool()> login_item_registered;
  std::function<void()> register_login_item;
  // Step 14: a keychain item's value (the session), nothing when missing.
  std::function<std::optional<std::string>(std::string_view)> get_key;
  // Step 15 (fatal): registers and starts the updater; `at_login` as below.
  std::function<Result<void>(App&, bool at_login)> start_updater;
  // Step 16: spawns meeting detection.
  std::function<void(App&)> start_meetings;
  // Step 17 (fatal): the native file dialog.
  std::function<Result<void>()> register_file_dialog;
  // Step 18: the shortcut engine with its channel, and the dictation loop on it.
  std::function<void(App&, const hotkey::Bindings&)> start_dictation;
  // Step 19: the warm-up request through the shared client.
  std::function<void(App&)> warm_up;
  // Step 20: the statistics loop.
  std::function<void(App&)> start_statistics;
};

struct StartContext {
  // The configuration folder, when the shell could name one.
  std::optional<std::filesystem::path> config_dir;
  // The process arguments, the program path included.
  std::vector<std::string> args;
};

// Whether some argument is exactly `flag`.
bool has_flag(const std::vector<std::string>& args, std::string_view flag);

// Whether "--background" is among the arguments: a start at login.
bool started_at_login(const std::vector<std::string>& args);

// Runs the setup. On success `app.state` holds the shared state, which lives
// until the process ends. A fatal step's error ends the setup there.
Result<void> run_setup(App& app, const StartContext& context, const SetupHooks& hooks);

}  // namespace pelimo::app
