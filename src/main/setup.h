#pragma once
// The setup routine: runs once on the main thread when the event loop is
// ready and the pill exists. It opens the log, loads the stored state, builds
// AppState and starts the background work. What other subsystems do for it
// comes in through `StartupSteps`, which the program implements in full (a
// step it leaves out does not compile) and tests implement with doubles.
#include <filesystem>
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

// The steps of the setup that belong to other subsystems, in the order the
// routine takes them. A step that answers an error ends the setup.
class StartupSteps {
 public:
  virtual ~StartupSteps() = default;

  // The log (process-wide in the program; tests keep their own).
  virtual void open_log(const std::filesystem::path& folder) = 0;
  virtual void write_log(std::string_view line) = 0;
  // Reads the keychain item "workspace" into the service client.
  virtual void load_workspace() = 0;
  // The shared HTTP client.
  virtual Result<std::shared_ptr<cloud::HttpClient>> make_client() = 0;
  // Starts the housekeeping thread.
  virtual void start_housekeeping(App& app) = 0;
  // Places the pill; only called when the pill exists.
  virtual Result<void> setup_pill() = 0;
  // The tray icon.
  virtual Result<void> setup_tray() = 0;
  // Launch at login: whether it is registered, and registering it again so
  // that it points at this copy of the program.
  virtual bool login_item_registered() = 0;
  virtual void register_login_item() = 0;
  // The keychain item "session", nothing when missing.
  virtual std::optional<std::string> session_token() = 0;
  // Starts the updater; `at_login` as `started_at_login` says.
  virtual Result<void> start_updater(App& app, bool at_login) = 0;
  // The call detection and meeting prompt loop, whatever the settings say.
  virtual void start_meetings(App& app) = 0;
  // The shortcut engine with its channel, and the dictation loop on it.
  virtual void start_dictation(App& app, const hotkey::Bindings& bindings) = 0;
  // The warm-up request through the shared client.
  virtual void warm_up(App& app) = 0;
  // The statistics loop.
  virtual void start_statistics(App& app) = 0;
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
// until the process ends. A failing step's error ends the setup there.
Result<void> run_setup(App& app, const StartContext& context, StartupSteps& steps);

}  // namespace pelimo::app
