#include "main/setup.h"

#include <system_error>

#include <fmt/format.h>

#include "app/core/history.h"
#include "app/core/state.h"
#include "app/core/store.h"
#include "shell/shell.h"
#include "pipeline/windows.h"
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

Result<void> run_setup(App& app, const StartContext& context, const SetupHooks& hooks) {
  // 1-2. The configuration folder; failing to create it only turns the log off.
  if (!context.config_dir) return Error("couldn't find the configuration folder");
  const fs::path folder = *context.config_dir;
  std::error_code ec;
  fs::create_directories(folder, ec);

  // 3. The log.
  if (hooks.log_init) hooks.log_init(folder);
  if (hooks.log_write) hooks.log_write(start_line());

  // 4-7. Settings, workspace, usage, history.
  settings::Store store(folder);
  settings::Settings loaded = store.settings();
  if (hooks.load_workspace) hooks.load_workspace();
  settings::Usage usage = store.usage();
  settings::History history = settings::startup_history(store, loaded, app.clock);

  // 8. The shared HTTP client.
  std::shared_ptr<cloud::HttpClient> client;
  if (hooks.make_client) {
    auto made = hooks.make_client();
    if (!made.ok()) return made.error().context("couldn't build the HTTP client");
    client = std::move(made.value());
  }

  // 9. The shared state, for the life of the process.
  auto* state = new AppState(store, loaded.clone(), std::move(usage), std::move(history), client);
  app.state.store(state, std::memory_order_seq_cst);

  // 10. Housekeeping.
  if (hooks.start_housekeeping) hooks.start_housekeeping(app);

  // 11-12. The pill and the tray.
  if (app.shell.window_exists("pill") && hooks.setup_pill)
    if (auto r = hooks.setup_pill(); !r.ok()) return r;
  if (hooks.setup_tray)
    if (auto r = hooks.setup_tray(); !r.ok()) return r;

  // 13. Keep a registered login item pointing at this program.
  if (hooks.login_item_registered && hooks.login_item_registered() && hooks.register_login_item)
    hooks.register_login_item();

  // 14. The main window, unless a signed-in, onboarded user started at login.
  const bool at_login = started_at_login(context.args);
  const bool signed_in = hooks.get_key && hooks.get_key("session").has_value();
  if (!(at_login && signed_in && loaded.onboarded)) pipeline::show_main(app);

  // 15. The updater.
  if (hooks.start_updater)
    if (auto r = hooks.start_updater(app, at_login); !r.ok()) return r;

  // 16-20. Meetings, file dialog, shortcuts and dictation, warm-up, statistics.
  if (hooks.start_meetings) hooks.start_meetings(app);
  if (hooks.register_file_dialog)
    if (auto r = hooks.register_file_dialog(); !r.ok()) return r;
  if (hooks.start_dictation) hooks.start_dictation(app, loaded.shortcuts);
  if (hooks.warm_up) hooks.warm_up(app);
  if (hooks.start_statistics) hooks.start_statistics(app);
  return {};
}

}  // namespace pelimo::app
