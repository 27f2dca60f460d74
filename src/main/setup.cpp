#include "main/setup.h"

#include <system_error>

#include <fmt/format.h>

#include "app/core/history.h"
#include "app/core/state.h"
#include "app/core/store.h"
#include "pipeline/windows.h"
#include "platform/shell.h"
#include "util/release.h"

namespace pelimo::app {

namespace fs = std::filesystem;

std::string start_line() { return fmt::format("Pelimo {} started ({} edition)", build::version(), "hosted"); }

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

bool started_at_login(const std::vector<std::string>& args) { return has_flag(args, "--background"); }

Result<void> run_setup(App& app, const StartContext& context, StartupSteps& steps) {
  // The configuration folder; failing to create it only turns the log off.
  if (!context.config_dir) return Error("couldn't find the configuration folder");
  const fs::path folder = *context.config_dir;
  std::error_code ec;
  fs::create_directories(folder, ec);

  steps.open_log(folder);
  steps.write_log(start_line());

  // The stored state: settings, workspace, usage, history.
  settings::Store store(folder);
  store.remove_debris();
  settings::Settings loaded = store.settings();
  steps.load_workspace();
  settings::Usage usage = store.usage();
  settings::History history = settings::startup_history(store, loaded, app.clock);

  auto client = steps.make_client();
  if (!client.ok()) return client.error().context("couldn't build the HTTP client");

  // The shared state, for the life of the process.
  auto* state = new AppState(store, loaded.clone(), std::move(usage), std::move(history), std::move(client.value()));
  app.state.store(state, std::memory_order_seq_cst);

  steps.start_housekeeping(app);

  if (app.shell.window_exists("pill"))
    if (auto r = steps.setup_pill(); !r.ok()) return r;
  if (auto r = steps.setup_tray(); !r.ok()) return r;

  // Keep a registered login item pointing at this program.
  if (steps.login_item_registered()) steps.register_login_item();

  // The main window, unless a signed-in, onboarded user started at login.
  const bool at_login = started_at_login(context.args);
  const bool signed_in = steps.session_token().has_value();
  if (!(at_login && signed_in && loaded.onboarded)) pipeline::show_main(app);

  if (auto r = steps.start_updater(app, at_login); !r.ok()) return r;
  steps.start_meetings(app);

  steps.start_dictation(app, loaded.shortcuts);
  steps.warm_up(app);
  steps.start_statistics(app);
  return {};
}

}  // namespace pelimo::app
