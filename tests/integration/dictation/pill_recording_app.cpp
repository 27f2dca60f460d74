// The real program, wired as `pelimo` is, whose events to the pill window are
// also appended to "pill-events.jsonl" in its configuration folder, one line
// each: {"event": name, "payload": value}. Every subsystem gets an application
// handle whose shell forwards to the real one and keeps that copy; the shared
// state is handed over to it as soon as the setup routine has built it.
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/wiring.h"
#include "shell/shell.h"

namespace {

using namespace pelimo;

class RecordingShell final : public shell::Shell {
 public:
  RecordingShell(shell::Shell& real, const std::filesystem::path& file) : real_(real), file_(file) {}

  void emit(std::string_view window, std::string_view event, const json::Ordered& payload) override {
    if (window == "pill") {
      json::Ordered line;
      line["event"] = std::string(event);
      line["payload"] = payload;
      std::lock_guard lock(mu_);
      std::ofstream out(file_, std::ios::app);
      out << json::compact(line) << '\n';
    }
    real_.emit(window, event, payload);
  }
  void post_to_main(std::function<void()> fn) override { real_.post_to_main(std::move(fn)); }
  bool window_exists(std::string_view window) const override { return real_.window_exists(window); }
  Result<void> show_main() override { return real_.show_main(); }
  void pill_clickable(bool clickable) override { real_.pill_clickable(clickable); }
  Result<void> open_url(const std::string& url) override { return real_.open_url(url); }
  Result<void> reveal_file(const std::filesystem::path& path) override { return real_.reveal_file(path); }
  std::optional<std::filesystem::path> pick_file(const std::string& title,
                                                 const std::vector<std::string>& extensions) override {
    return real_.pick_file(title, extensions);
  }
  void exit(int code) override { real_.exit(code); }

 private:
  shell::Shell& real_;
  std::filesystem::path file_;
  std::mutex mu_;
};

// Built once by the sink factory; live for the whole process.
RecordingShell* recording_shell = nullptr;
app::App* recorded_app = nullptr;

void hand_over_state(app::App& real) {
  if (recorded_app != nullptr) recorded_app->state.store(real.state_or_null());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  app::Wiring wiring = app::default_wiring();

  auto program_sink = wiring.make_sink;
  wiring.make_sink = [program_sink](app::App& real) -> std::unique_ptr<app::CommandSink> {
    recording_shell = new RecordingShell(real.shell, real.config_dir / "pill-events.jsonl");
    recorded_app = new app::App{*recording_shell, real.clock, real.runtime, real.blocking, real.config_dir};
    return program_sink ? program_sink(*recorded_app) : nullptr;
  };

  // The state exists from step 9 of the setup on; the updater (step 15) and the
  // dictation loop (step 18) are the first to use the recorded handle.
  auto program_bind = wiring.bind;
  wiring.bind = [program_bind](app::SetupHooks& h) {
    if (program_bind) program_bind(h);
    if (auto start_updater = h.start_updater) {
      h.start_updater = [start_updater](app::App& real, bool at_login) {
        hand_over_state(real);
        return start_updater(real, at_login);
      };
    }
    if (auto start_dictation = h.start_dictation) {
      h.start_dictation = [start_dictation](app::App& real, const hotkey::Bindings& bindings) {
        hand_over_state(real);
        start_dictation(recorded_app != nullptr ? *recorded_app : real, bindings);
      };
    }
  };
  return app::run_program(args, wiring);
}
