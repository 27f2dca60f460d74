#include "main/entry.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/runtime.h"
#include "main/background.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/folders.h"
#include "platform/desktop/single_instance.h"
#include "shell/gtk_shell.h"
#include "util/log.h"
#include "pipeline/windows.h"

namespace pelimo::app {

namespace fs = std::filesystem;

bool has_mcp_flag(const std::vector<std::string>& args) { return has_flag(args, "--mcp"); }

bool allow_exit(std::optional<int> code) { return code.has_value(); }

namespace {

std::string working_dir() {
  std::error_code ec;
  auto p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

// A second launch may arrive before the shell exists; it is served once the shell does.
struct SecondLaunches {
  std::atomic<shell::GtkShell*> shell{nullptr};
  std::atomic<bool> pending{false};

  void arrived() {
    if (auto* s = shell.load()) s->post_to_main([s] {
        if (auto r = s->show_main(); !r.ok()) log::write("couldn't open the window: " + r.error().chain());
      });
    else pending = true;
  }
};

}  // namespace

int run_program(const std::vector<std::string>& args, const Wiring& wiring) {
  if (has_mcp_flag(args)) {
    if (!wiring.run_mcp) {
      std::fprintf(stderr, "This build of Pelimo has no MCP server.\n");
      return 1;
    }
    wiring.run_mcp(args);
    return 0;
  }
  if (wiring.prepare) wiring.prepare();

  const auto home = desktop::home_dir();
  const std::optional<fs::path> config_dir =
      home ? std::optional<fs::path>(desktop::config_dir(*home)) : std::nullopt;

  // The single-instance guard, before any window.
  static SecondLaunches second;
  std::unique_ptr<desktop::SingleInstance::Primary> guard;
  if (config_dir) {
    std::error_code ec;
    fs::create_directories(*config_dir, ec);
    auto outcome = desktop::SingleInstance::acquire(*config_dir, {args, working_dir()},
                                                    [](desktop::Handover) { second.arrived(); });
    if (outcome.ok()) {
      if (std::holds_alternative<desktop::SingleInstance::HandedOver>(outcome.value())) return 0;
      guard = std::move(std::get<0>(outcome.value()));
    } else {
      std::fprintf(stderr, "Pelimo: %s\n", outcome.error().chain().c_str());
    }
  }

  shell::GtkShell::Options options;
  if (config_dir) options.data_dir = *config_dir / "webkit";
  options.automation = has_flag(args, "--automation");
  auto built = shell::GtkShell::create(options);
  if (!built.ok()) {
    std::fprintf(stderr, "error while building Pelimo: %s\n", built.error().chain().c_str());
    return 1;
  }
  shell::GtkShell& gtk = *built.value();
  gtk.set_exit_filter(allow_exit);

  static Runtime runtime;
  static App app{gtk, SystemClock::instance(), runtime.executor(), runtime.blocking_executor(),
                 config_dir.value_or(fs::path())};
  std::unique_ptr<CommandSink> sink = wiring.make_sink ? wiring.make_sink(app) : nullptr;
  gtk.set_sink(sink.get());

  if (auto r = gtk.create_start_windows(); !r.ok()) {
    std::fprintf(stderr, "error while building Pelimo: %s\n", r.error().chain().c_str());
    return 1;
  }

  SetupHooks hooks;
  if (wiring.bind) wiring.bind(hooks);
  hooks.start_housekeeping = [prune = wiring.prune_notes](App& a) {
    std::thread([&a, prune] {
      housekeeping_loop([&] { tidy(a, prune); },
                        [](std::chrono::seconds d) {
                          std::this_thread::sleep_for(d);
                          return true;
                        });
    }).detach();
  };
  hooks.setup_pill = [&gtk] { return shell::setup_pill(gtk); };
  hooks.setup_tray = [&gtk, config_dir] {
    shell::tray::Actions actions;
    actions.show_main = [] { pipeline::show_main(app); };
    actions.exit = [&gtk](int code) { gtk.exit(code); };
    return gtk.setup_tray(actions, config_dir.value_or(fs::temp_directory_path()) / "icons");
  };
  if (home) {
    if (auto exe = desktop::current_executable()) {
      auto autostart = std::make_shared<desktop::Autostart>(*home, *exe);
      hooks.login_item_registered = [autostart] { return autostart->is_registered(); };
      hooks.register_login_item = [autostart] { (void)autostart->enable(); };
    }
  }
  // The shell's file dialog needs no registration: step 17 has nothing to do.

  StartContext context{config_dir, args};
  gtk.post_to_main([&gtk, context, hooks] {
    if (auto r = run_setup(app, context, hooks); !r.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().chain().c_str());
      gtk.exit(1);
      return;
    }
    second.shell = &gtk;
    if (second.pending.exchange(false)) second.arrived();
  });

  const int code = gtk.run();
  std::fflush(nullptr);
  // Background work never ends on its own; leave without waiting for it.
  std::_Exit(code);
}

}  // namespace pelimo::app
