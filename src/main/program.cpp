/*
 * Assembles the desktop program and supplies the steps its setup routine calls. The constructor
 * installs the process-wide services, then builds the dictation road, the optional updater and,
 * from these, the command sink. The start methods launch the long-running work as detached
 * coroutines on the runtime, or on a detached thread for housekeeping. That work and many
 * callbacks hold plain references to this object or its `App`, so both must stay in place while
 * they run.
 */
#include "main/program.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/core/keychain.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "app/dispatch/dispatcher.h"
#include "app/dispatch/wiring.h"
#include "cloud/rest/account.h"
#include "cloud/rest/commands.h"
#include "cloud/rest/http_client.h"
#include "cloud/rest/stats.h"
#include "cloud/rest/workspaces.h"
#include "input/audio/capture.h"
#include "input/audio/commands.h"
#include "input/keys/commands.h"
#include "input/keys/engine.h"
#include "local/commands.h"
#include "local/models.h"
#include "main/background.h"
#include "main/desktop_input.h"
#include "mcp/commands.h"
#include "meetings/calendar/commands.h"
#include "meetings/prompt/loop.h"
#include "meetings/prompt/prompt.h"
#include "notes/commands.h"
#include "notes/hosting.h"
#include "notes/import/import.h"
#include "notes/live.h"
#include "notes/markdown.h"
#include "notes/share.h"
#include "notes/store.h"
#include "notes/writing.h"
#include "pelimo/build_config.h"
#include "pipeline/road/commands.h"
#include "pipeline/road/road.h"
#include "pipeline/windows.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/folders.h"
#include "platform/pulse/pulse_host.h"
#include "platform/secret/libsecret_keychain.h"
#include "platform/x11/extensions.h"
#include "shell/config.h"
#include "shell/gtk_shell.h"
#include "update/commands.h"
#include "update/updater.h"
#include "util/async.h"
#include "util/log.h"
#include "util/release.h"

namespace pelimo::app {

namespace fs = std::filesystem;

namespace {

// Null when the home folder or the executable's path is unknown. Users of `autostart_` test for
// that: the launch-at-login hooks stay unset, and the login item counts as not registered.
std::shared_ptr<desktop::Autostart> make_autostart() {
  auto home = desktop::home_dir();
  auto exe = desktop::current_executable();
  if (!home || !exe) return nullptr;
  return std::make_shared<desktop::Autostart>(*home, *exe);
}

// One HEAD request to the bare API origin; the answer or error is dropped.
boost::asio::awaitable<void> warm_up_request(std::shared_ptr<cloud::HttpClient> client) {
  // The client is a by-value parameter, so the coroutine's frame keeps it alive until the request
  // has ended.
  cloud::HttpRequest request;
  request.method = "HEAD";
  request.url = build::API_ORIGIN;
  (void)co_await client->send(std::move(request));
}

}  // namespace

// Members are initialised in the order of their declaration, so `context_`, `wrapped_shell_` and
// `runtime_` must be declared ahead of `app_`, which reads all three. A test's shell wrapper is
// used only when there is a configuration folder; without one, `app_` gets an empty path.
Program::Program(shell::GtkShell& gtk, StartContext context, const TestSeams& seams)
    : gtk_(gtk),
      context_(std::move(context)),
      wrapped_shell_(seams.wrap_shell && context_.config_dir ? seams.wrap_shell(gtk, *context_.config_dir) : nullptr),
      app_{wrapped_shell_ ? *wrapped_shell_ : static_cast<platform::Shell&>(gtk), SystemClock::instance(),
           runtime_.executor(), runtime_.blocking_executor(), context_.config_dir.value_or(fs::path())},
      autostart_(make_autostart()) {
  settings::install_keychain(std::make_shared<platform::LibsecretKeychain>());
  audio::install_host(platform::audio::make_pulse_host());
  notes::install_writer(notes::write);
  notes::install_hosting();
  // The pipeline commands and the dictation coroutine each take a share of this one road, so they
  // act on the same object.
  road_ = std::make_shared<pipeline::Road>(pipeline::Road{app_, pipeline::real_ports(app_)});
  cloud::set_notes_status([this] {
    auto status = notes::notes_status(app_);
    return status ? json::Value(*status) : json::Value(nullptr);
  });
  // Without an updater entry in the configuration `updater_` stays null, and the code that uses it
  // has to test for that.
  if (shell::app_config().updater) {
    update::UpdaterHooks hooks;
    // The self-updater is built when the updater first asks for it, so a failure to build it is
    // reported there and does not stop the program from being constructed.
    hooks.get_updater = [this] { return self_updater(); };
    hooks.sleep = [](std::chrono::seconds d) { return async_sleep(d); };
    hooks.busy = [this] {
      // Before the state exists nothing can be under way, so the answer is "not busy".
      auto* s = app_.state_or_null();
      return s != nullptr && s->busy.load(std::memory_order_seq_cst);
    };
    hooks.notes_running = [] { return notes::recording() || notes::importing(); };
    hooks.log = [](std::string_view line) { log::write(line); };
    updater_ = std::make_unique<update::Updater>(app_, std::move(hooks));
  }
  // Built last, because `build_sink` reads `autostart_`, `road_` and `updater_`; with `updater_`
  // still null, the update commands would not be registered.
  sink_ = build_sink(seams);
}

Program::~Program() {
  // The installed status reads this program's handle.
  cloud::set_notes_status(nullptr);
}

std::unique_ptr<CommandSink> Program::build_sink(const TestSeams& seams) {
  CoreCommandHooks core;
  if (autostart_) {
    core.general.launch_at_login_enabled = [a = autostart_] { return a->is_registered(); };
    core.general.set_launch_at_login = [a = autostart_](bool on) { return on ? a->enable() : a->disable(); };
  }
  // Asked anew on each call, so an update found after the sink was built is reported too.
  core.general.update_ready = [this] { return updater_ ? updater_->pending().version() : std::nullopt; };
  core.general.set_bindings = [](const hotkey::Bindings& b) { hotkey::set_bindings(b); };
  core.general.keys_status = [] { return cloud::keys_status(); };
  core.general.local_models = [](const fs::path& config_dir) { return local::local_models(config_dir); };
  core.general.show_main = [](App& app) { pipeline::show_main(app); };
  core.permissions.accessibility_granted = [] { return x11::input_extensions(nullptr); };

  std::vector<Registration> subsystems = {
      cloud::register_commands,
      local::register_commands,
      notes::register_store_commands,
      [](CommandRegistry& r) { notes::register_live_commands(r, notes::real_live_ports()); },
      notes::register_writing_commands,
      notes::register_export_commands,
      [](CommandRegistry& r) { notes::register_share_commands(r, build::WEB_ORIGIN); },
      notes::register_hosting_commands,
      notes::register_import_commands,
      input::register_commands,
      audio::register_commands,
      mcp::register_commands,
      calendar::register_commands,
      meetings::register_commands,
      [road = road_](CommandRegistry& r) { pipeline::register_commands(r, road); },
  };
  if (updater_) subsystems.push_back([this](CommandRegistry& r) { update::register_commands(r, *updater_); });

  std::unique_ptr<CommandSink> sink = build_dispatcher(app_, std::move(core), subsystems);
  // A test's wrapper takes ownership of the finished dispatcher and becomes the sink the shell
  // calls.
  if (seams.wrap_sink) sink = seams.wrap_sink(app_, std::move(sink));
  return sink;
}

// Builds the self-updater once and returns the same one afterwards. A failed build is not kept, so
// the next call tries again. The updater entry is read unchecked: the constructor hooks this
// method up only when there is one, and its endpoint list must not be empty.
Result<update::SelfUpdater*> Program::self_updater() {
  if (self_updater_) return self_updater_.get();
  const auto& entry = *shell::app_config().updater;
  update::HttpSelfUpdaterConfig config;
  config.manifest_url = entry.endpoints.front();
  config.public_key = entry.pubkey;
  config.current_version = std::string(build::version());
  if (auto exe = desktop::current_executable()) config.executable = *exe;
  // The restarted program starts as this one did (at login: --background).
  if (!context_.args.empty()) config.restart_args.assign(context_.args.begin() + 1, context_.args.end());
  auto built = update::make_http_self_updater(std::move(config));
  if (!built.ok()) return built.error();
  self_updater_ = std::move(built.value());
  return self_updater_.get();
}

void Program::open_log(const fs::path& folder) { log::init(folder); }

void Program::write_log(std::string_view line) { log::write(line); }

void Program::load_workspace() { cloud::load_workspace(); }

Result<std::shared_ptr<cloud::HttpClient>> Program::make_client() { return std::make_shared<cloud::HttpClient>(); }

// The thread is never joined and keeps a reference to `app`, which must therefore outlive it. Its
// sleep blocks, which is why it does not run on the async runtime, and always returns true, so the
// loop has no end.
void Program::start_housekeeping(App& app) {
  std::thread([&app] {
    housekeeping_loop([&] { tidy(app, notes::prune); },
                      [](std::chrono::seconds d) {
                        std::this_thread::sleep_for(d);
                        return true;
                      });
  }).detach();
}

Result<void> Program::setup_pill() { return shell::setup_pill(gtk_); }

Result<void> Program::setup_tray() {
  shell::tray::Actions actions;
  actions.show_main = [this] { pipeline::show_main(app_); };
  // An exit from the tray carries a code, which `allow_exit` requires; the shell's own requests
  // without one are refused.
  actions.exit = [this](int code) { gtk_.exit(code); };
  return gtk_.setup_tray(actions);
}

bool Program::login_item_registered() { return autostart_ && autostart_->is_registered(); }

void Program::register_login_item() {
  // The result is dropped, so a login item that can't be written does not hold up the start.
  if (autostart_) (void)autostart_->enable();
}

std::optional<std::string> Program::session_token() { return settings::get_key("session"); }

// The updater already holds `app_` from the constructor, so the parameter is not needed. A build
// without an updater gets an error here, for the caller to handle.
Result<void> Program::start_updater(App&, bool at_login) {
  if (!updater_) return Error("the updater was not registered");
  updater_->start(at_login);
  return {};
}

void Program::start_dictation(App& app, const hotkey::Bindings& bindings) {
  // The two ends of one channel part here: the shortcut engine sends key events into it, and
  // `pipeline::run` takes them out on the runtime.
  auto [sender, receiver] = hotkey::make_channel(app.runtime);
  start_desktop_input(std::move(sender), bindings);
  boost::asio::co_spawn(app.runtime, pipeline::run(road_, std::move(receiver)), boost::asio::detached);
}

// Call only once the state is in place, since its pointer is used unchecked.
void Program::warm_up(App& app) {
  boost::asio::co_spawn(app.runtime, warm_up_request(app.state_or_null()->client), boost::asio::detached);
}

// The state is looked up again for each report, the first of which comes 600 seconds after the
// start; it must exist by then.
void Program::start_statistics(App& app) {
  boost::asio::co_spawn(app.runtime,
                        statistics_loop([](std::chrono::seconds d) { return timer_sleep(d); },
                                        [&app] { return cloud::report_stats(*app.state_or_null()); }),
                        boost::asio::detached);
}

void Program::start_meetings(App& app) {
  // Microphone use is passed as a function, so it can be queried afresh while the meetings loop
  // runs.
  auto ports = meetings::real_ports(app, [] { return platform::audio::mic_users(); });
  boost::asio::co_spawn(app.runtime, meetings::start(app, std::move(ports)), boost::asio::detached);
}

}  // namespace pelimo::app
