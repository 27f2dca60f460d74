#pragma once
// The running desktop program: one object that owns every part for the life
// of the process (the async runtime, the application handle, the command
// dispatcher, the dictation road, the updater, launch at login) and carries
// out the setup routine's steps with them.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "app/commands.h"
#include "app/runtime.h"
#include "main/setup.h"

namespace pelimo::desktop {
class Autostart;
}
namespace pelimo::pipeline {
struct Road;
}
namespace pelimo::platform {
class Shell;
}
namespace pelimo::shell {
class GtkShell;
}
namespace pelimo::update {
class SelfUpdater;
class Updater;
}  // namespace pelimo::update

namespace pelimo::app {

// What a test build of the program changes; the program itself leaves both empty.
struct TestSeams {
  // Wraps the shell that every subsystem sees; the windows stay the real shell's.
  std::function<std::unique_ptr<platform::Shell>(platform::Shell& real, const std::filesystem::path& config_dir)> wrap_shell;
  // Wraps the receiver of the pages' commands.
  std::function<std::unique_ptr<CommandSink>(App& app, std::unique_ptr<CommandSink> program)> wrap_sink;
};

class Program final : public StartupSteps {
 public:
  // Builds every part. A wiring mistake (a command registered twice, a
  // registration on the wrong thread) throws std::logic_error: start-up fails.
  Program(shell::GtkShell& gtk, StartContext context, const TestSeams& seams);
  ~Program() override;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  App& app() { return app_; }
  const StartContext& context() const { return context_; }
  // The receiver of the pages' commands.
  CommandSink& sink() { return *sink_; }

  void open_log(const std::filesystem::path& folder) override;
  void write_log(std::string_view line) override;
  void load_workspace() override;
  Result<std::shared_ptr<cloud::HttpClient>> make_client() override;
  void start_housekeeping(App& app) override;
  Result<void> setup_pill() override;
  Result<void> setup_tray() override;
  bool login_item_registered() override;
  void register_login_item() override;
  std::optional<std::string> session_token() override;
  Result<void> start_updater(App& app, bool at_login) override;
  void start_dictation(App& app, const hotkey::Bindings& bindings) override;
  void warm_up(App& app) override;
  void start_statistics(App& app) override;
  void start_meetings(App& app) override;

 private:
  std::unique_ptr<CommandSink> build_sink(const TestSeams& seams);
  Result<update::SelfUpdater*> self_updater();

  shell::GtkShell& gtk_;
  StartContext context_;
  Runtime runtime_;
  std::unique_ptr<platform::Shell> wrapped_shell_;  // a test build's; null in the program
  App app_;
  std::shared_ptr<desktop::Autostart> autostart_;  // null without a home folder or executable path
  std::shared_ptr<pipeline::Road> road_;
  std::unique_ptr<update::SelfUpdater> self_updater_;  // made on first use
  std::unique_ptr<update::Updater> updater_;          // null when the build names no update origin
  std::unique_ptr<CommandSink> sink_;
};

}  // namespace pelimo::app
