/*
 * Fills a Wiring with the functions that the process entry uses: the MCP run, the keychain and
 * audio host installation, the command sink, the setup hooks and the pruning of notes. make_sink
 * registers the subsystems' commands on one dispatcher and also creates the dictation road and,
 * when configured, the updater, leaving both in process-wide slots. The setup hooks pick them up
 * from there, so make_sink has to run before start_dictation and start_updater. The hooks that use
 * the HTTP client or report statistics also need the shared state to be stored in the app first.
 */
#include "main/wiring.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/core/keychain.h"
#include "util/log.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "app/dispatch/dispatcher.h"
#include "app/general/general.h"
#include "app/permissions/permissions.h"
#include "cloud/rest/account.h"
#include "cloud/rest/commands.h"
#include "cloud/rest/http_client.h"
#include "cloud/rest/stats.h"
#include "input/audio/capture.h"
#include "input/audio/commands.h"
#include "input/keys/commands.h"
#include "input/keys/engine.h"
#include "main/background.h"
#include "main/desktop_input.h"
#include "mcp/commands.h"
#include "mcp/run.h"
#include "notes/commands.h"
#include "notes/store.h"
#include "pelimo/build_config.h"
#include "pipeline/road/commands.h"
#include "pipeline/road/road.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/folders.h"
#include "platform/pulse/pulse_host.h"
#include "platform/secret/libsecret_keychain.h"
#include "platform/x11/extensions.h"
#include "shell/config.h"
#include "pipeline/windows.h"
#include "update/commands.h"
#include "update/updater.h"
#include "util/async.h"
#include "util/release.h"

// Setup steps still waiting for their subsystems (bind them in `bind` below
// when they land):
//   step 16  meetings::start            (meeting detection)

namespace pelimo::app {

namespace {

// A group whose registration throws is logged and passed over, so the groups after it still
// register. Only exceptions derived from std::exception are caught; others leave make_sink.
template <class Fn>
void register_safely(const char* what, Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::write(std::string("wiring: couldn't register the ") + what + " commands: " + e.what());
  }
}

// One HEAD request to the bare API origin; the answer or error is dropped.
boost::asio::awaitable<void> warm_up(std::shared_ptr<cloud::HttpClient> client) {
  // The client comes in by value, so the coroutine itself keeps it alive until the answer arrives,
  // even though the hook that spawned it has long returned.
  cloud::HttpRequest request;
  request.method = "HEAD";
  request.url = build::API_ORIGIN;
  (void)co_await client->send(std::move(request));
}

// The dictation road: its `quick_action` command is registered with the
// dispatcher before the setup routine starts its loop.
std::shared_ptr<pipeline::Road>& road_slot() {
  // Empty until make_sink fills it. The command and the loop then share one Road through this
  // pointer.
  static std::shared_ptr<pipeline::Road> slot;
  return slot;
}

// Null until make_sink creates the updater, and for the whole run when the shell configuration has
// no updater entry, so the hooks test it before use.
std::unique_ptr<update::Updater>& updater_slot() {
  static std::unique_ptr<update::Updater> slot;
  return slot;
}

}  // namespace

Wiring default_wiring() {
  Wiring w;
  w.run_mcp = [](const std::vector<std::string>& args) { mcp::run(args); };
  w.prepare = [] {
    settings::install_keychain(std::make_shared<platform::LibsecretKeychain>());
    audio::install_host(platform::audio::make_pulse_host());
  };

  w.make_sink = [](App& app) -> std::unique_ptr<CommandSink> {
    auto d = std::make_unique<Dispatcher>(app);
    register_safely("general", [&] {
      GeneralHooks hooks;
      // Without a home folder or an executable path, both launch-at-login hooks stay unset.
      // Otherwise the two lambdas share one Autostart, which lives as long as either of them.
      if (auto home = desktop::home_dir()) {
        if (auto exe = desktop::current_executable()) {
          auto autostart = std::make_shared<desktop::Autostart>(*home, *exe);
          hooks.launch_at_login_enabled = [autostart] { return autostart->is_registered(); };
          hooks.set_launch_at_login = [autostart](bool on) { return on ? autostart->enable() : autostart->disable(); };
        }
      }
      // The slot is read at call time because the updater is only made further down, after these
      // hooks are handed over. No updater means no version.
      hooks.update_ready = [] {
        auto& u = updater_slot();
        return u ? u->pending().version() : std::nullopt;
      };
      hooks.set_bindings = [](const hotkey::Bindings& b) { hotkey::set_bindings(b); };
      hooks.keys_status = [] { return cloud::keys_status(); };
      register_general_commands(*d, std::move(hooks));
    });
    register_safely("service", [&] { cloud::register_commands(*d); });
    register_safely("notes", [&] { notes::register_store_commands(*d); });
    register_safely("shortcut", [&] { input::register_commands(*d); });
    register_safely("microphone", [&] { audio::register_commands(*d); });
    register_safely("MCP", [&] { mcp::register_commands(*d); });
    register_safely("permission", [&] { permissions::register_permission_commands(*d, {[] { return x11::input_extensions(nullptr); }}); });
    // The road is stored outside the guarded registration, so start_dictation still finds it when
    // registering the dictation commands fails.
    road_slot() = std::make_shared<pipeline::Road>(pipeline::Road{app, pipeline::real_ports(app)});
    register_safely("dictation", [&] { pipeline::register_commands(*d, road_slot()); });
    if (shell::app_config().updater) {
      update::UpdaterHooks hooks;
      // The self-updater is built on the first request and owned by the static. A failed build
      // returns before `made` is set, so the next request tries again; after a success the same
      // pointer is returned each time.
      hooks.get_updater = [&app]() -> Result<update::SelfUpdater*> {
        static std::unique_ptr<update::SelfUpdater> made;
        if (made) return made.get();
        const auto& entry = *shell::app_config().updater;
        update::HttpSelfUpdaterConfig config;
        // Only the first endpoint is used, and front() requires the list to hold at least one.
        config.manifest_url = entry.endpoints.front();
        config.public_key = entry.pubkey;
        config.current_version = std::string(build::version());
        if (auto exe = desktop::current_executable()) config.executable = *exe;
        auto built = update::make_http_self_updater(std::move(config));
        if (!built.ok()) return built.error();
        made = std::move(built.value());
        return made.get();
      };
      hooks.sleep = [](std::chrono::seconds d) { return async_sleep(d); };
      // Before the setup has stored the shared state there is nothing to be busy with, so a null
      // state counts as idle.
      hooks.busy = [&app] {
        auto* s = app.state_or_null();
        return s != nullptr && s->busy.load(std::memory_order_seq_cst);
      };
      // No live notes recording or import is built into this program yet.
      hooks.notes_running = [] { return false; };
      hooks.log = [](std::string_view line) { log::write(line); };
      // Filled before the commands are registered because they are handed the object inside the
      // slot, the same one that start_updater starts later.
      updater_slot() = std::make_unique<update::Updater>(app, std::move(hooks));
      register_safely("update", [&] { update::register_commands(*d, *updater_slot()); });
    }
    return d;
  };

  w.bind = [](SetupHooks& h) {
    h.log_init = [](const std::filesystem::path& folder) { log::init(folder); };
    h.log_write = [](std::string_view line) { log::write(line); };
    h.load_workspace = [] { cloud::load_workspace(); };
    h.get_key = [](std::string_view account) { return settings::get_key(account); };
    h.make_client = []() -> Result<std::shared_ptr<cloud::HttpClient>> {
      return std::make_shared<cloud::HttpClient>();
    };
    h.warm_up = [](App& app) {
      // The state must already be stored, as run_setup does before its warm-up step, because the
      // pointer is used without a test. Copying the shared pointer gives the request its own hold
      // on the client.
      auto client = app.state_or_null()->client;
      boost::asio::co_spawn(app.runtime, warm_up(std::move(client)), boost::asio::detached);
    };
    h.start_statistics = [](App& app) {
      // The loop is detached, so nothing waits for it. It looks the state up again for each report
      // and refers to `app`, which must outlive it.
      boost::asio::co_spawn(app.runtime,
                            statistics_loop([](std::chrono::seconds d) { return timer_sleep(d); },
                                            [&app] { return cloud::report_stats(*app.state_or_null()); }),
                            boost::asio::detached);
    };
    h.start_dictation = [](App& app, const hotkey::Bindings& bindings) {
      // These are the two ends of one channel: desktop input gets the sender, and the dictation
      // loop consumes what arrives at the receiver.
      auto [sender, receiver] = hotkey::make_channel(app.runtime);
      start_desktop_input(std::move(sender), bindings);
      auto road = road_slot();
      if (!road) return;
      boost::asio::co_spawn(app.runtime, pipeline::run(road, std::move(receiver)), boost::asio::detached);
    };
    h.start_updater = [](App&, bool at_login) -> Result<void> {
      auto& u = updater_slot();
      if (!u) return Error("the updater was not registered");
      u->start(at_login);
      return {};
    };
  };

  w.prune_notes = [](App& app, std::uint32_t days) { notes::prune(app, days); };
  return w;
}

}  // namespace pelimo::app
