#include "main/entry.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "mcp/run.h"
#include "pipeline/windows.h"
#include "platform/shell.h"
#include "platform/desktop/folders.h"
#include "platform/desktop/single_instance.h"
#include "shell/gtk_shell.h"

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

// A second launch may arrive before the program has started; it is served
// once the program has.
struct SecondLaunches {
  std::atomic<App*> app{nullptr};
  std::atomic<bool> pending{false};

  void arrived() {
    if (auto* a = app.load()) a->shell.post_to_main([a] { pipeline::show_main(*a); });
    else pending = true;
  }
};

int fail_to_build(const std::string& why) {
  std::fprintf(stderr, "error while building Pelimo: %s\n", why.c_str());
  return 1;
}

}  // namespace

int run_program(const std::vector<std::string>& args, const TestSeams& seams) {
  if (has_mcp_flag(args)) {
    mcp::run(args);
    return 0;
  }

  const auto home = desktop::home_dir();
  const std::optional<fs::path> config_dir =
      home ? std::optional<fs::path>(desktop::config_dir(*home)) : std::nullopt;

  // The single-instance guard, before any window. Both live until the process
  // ends: it leaves through _Exit below and never unwinds this frame.
  SecondLaunches second;
  std::unique_ptr<desktop::SingleInstance::Primary> guard;
  if (config_dir) {
    std::error_code ec;
    fs::create_directories(*config_dir, ec);
    auto outcome = desktop::SingleInstance::acquire(*config_dir, {args, working_dir()},
                                                    [&second](desktop::Handover) { second.arrived(); });
    // Whoever cannot take the lock never starts: two instances would write the same files.
    if (!outcome.ok()) {
      std::fprintf(stderr, "Pelimo: %s\n", outcome.error().chain().c_str());
      return 1;
    }
    if (std::holds_alternative<desktop::SingleInstance::HandedOver>(outcome.value())) return 0;
    guard = std::move(std::get<0>(outcome.value()));
    if (!guard->problem().empty())
      std::fprintf(stderr, "Pelimo: later launches can't reach this one: %s\n", guard->problem().c_str());
  }

  shell::GtkShell::Options options;
  if (config_dir) options.data_dir = *config_dir / "webkit";
  options.automation = has_flag(args, "--automation");
  auto built = shell::GtkShell::create(options);
  if (!built.ok()) return fail_to_build(built.error().chain());
  shell::GtkShell& gtk = *built.value();
  gtk.set_exit_filter(allow_exit);

  std::unique_ptr<Program> program;
  try {
    program = std::make_unique<Program>(gtk, StartContext{config_dir, args}, seams);
  } catch (const std::logic_error& e) {
    return fail_to_build(e.what());
  }
  gtk.set_sink(&program->sink());

  if (auto r = gtk.create_start_windows(); !r.ok()) return fail_to_build(r.error().chain());

  gtk.post_to_main([&gtk, &second, p = program.get()] {
    if (auto r = run_setup(p->app(), p->context(), *p); !r.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().chain().c_str());
      gtk.exit(1);
      return;
    }
    second.app = &p->app();
    if (second.pending.exchange(false)) second.arrived();
  });

  const int code = gtk.run();
  std::fflush(nullptr);
  // Background work never ends on its own; leave without waiting for it.
  std::_Exit(code);
}

}  // namespace pelimo::app
