// The real program, built as `pelimo` is, whose events to the pill window are
// also appended to "pill-events.jsonl" in its configuration folder, one line
// each: {"event": name, "payload": value}. Every subsystem sees a shell that
// forwards to the real one and keeps that copy.
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/entry.h"
#include "platform/shell.h"

namespace {

using namespace pelimo;

class RecordingShell final : public platform::Shell {
 public:
  RecordingShell(platform::Shell& real, const std::filesystem::path& file) : real_(real), file_(file) {}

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
  std::optional<platform::PickedFile> pick_file(const std::string& title,
                                                const platform::FileFilter& filter) override {
    return real_.pick_file(title, filter);
  }
  void exit(int code) override { real_.exit(code); }

 private:
  platform::Shell& real_;
  std::filesystem::path file_;
  std::mutex mu_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  app::TestSeams seams;
  seams.wrap_shell = [](platform::Shell& real, const std::filesystem::path& config_dir) -> std::unique_ptr<platform::Shell> {
    return std::make_unique<RecordingShell>(real, config_dir / "pill-events.jsonl");
  };
  return app::run_program(args, seams);
}
