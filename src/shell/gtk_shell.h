#pragma once
// The shell over GTK 3 and WebKitGTK: windows by label built from the
// application configuration, the embedded pages served under "pelimo://app/",
// the command and event bridge, the tray and the file dialog. Create it and
// call everything but the thread-safe Shell methods on the main thread.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.h"
#include "platform/shell.h"
#include "shell/assets.h"
#include "shell/config.h"
#include "shell/pill_placement.h"
#include "shell/tray.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebsitePolicies WebKitWebsitePolicies;

namespace pelimo::shell {

class TrayIcon;

class GtkShell final : public platform::Shell, public PillHost {
 public:
  struct Options {
    const AppConfig* config = nullptr;   // app_config() when null
    const AssetTable* assets = nullptr;  // ui_assets() when null
    // Where the pages keep their storage (shared by both windows); nothing is
    // kept across runs when empty.
    std::filesystem::path data_dir;
    // Lets a web driver control the main window.
    bool automation = false;
  };

  // Initialises GTK (fails without a display) and the web context.
  static Result<std::unique_ptr<GtkShell>> create(Options options);
  ~GtkShell() override;

  // Where every page's command goes. Calls that arrive while none is set fail.
  void set_sink(app::CommandSink* sink);
  // Builds the windows the configuration marks for creation at start.
  Result<void> create_start_windows();
  // Runs the event loop until exit(code); returns the code.
  int run();
  // Asked when something wants the program to end; exits only with a code.
  void set_exit_filter(std::function<bool(std::optional<int>)> allow) { exit_filter_ = std::move(allow); }
  void request_exit(std::optional<int> code);

  // The tray icon with its menu (shell/tray_icon.h).
  Result<void> setup_tray(tray::Actions actions);

  // Shell
  void emit(std::string_view window, std::string_view event, const json::Ordered& payload) override;
  void post_to_main(std::function<void()> fn) override;
  bool window_exists(std::string_view window) const override;
  Result<void> show_main() override;
  void pill_clickable(bool clickable) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> reveal_file(const std::filesystem::path& path) override;
  std::optional<platform::PickedFile> pick_file(const std::string& title, const platform::FileFilter& filter) override;
  void exit(int code) override;

  // PillHost
  Result<std::optional<WorkArea>> primary_work_area() override;
  Result<Size> pill_outer_size() override;
  Result<void> move_pill(Point to) override;
  Result<void> set_pill_ignores_mouse(bool ignore) override;
  Result<void> set_pill_focusable(bool focusable) override;
  Result<void> set_pill_on_all_workspaces() override;

  // For tests: the web view of a window, or nullptr. Main thread only.
  WebKitWebView* web_view(std::string_view label) const;
  GtkWidget* gtk_window(std::string_view label) const;
  // For tests: the tray's menu, or nullptr before setup_tray.
  GtkWidget* tray_menu() const;

  // Internal entry points of the GTK callbacks.
  struct ViewTag;
  void on_message(const ViewTag& tag, const std::string& text);
  void on_window_destroyed(const ViewTag& tag);
  void on_page_committed(const ViewTag& tag);
  WebKitWebView* view_for_automation();

 private:
  explicit GtkShell(Options options);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  Result<void> build_window(const WindowConfig& config);
  Result<void> show_main_now();
  static int drain(void* self);
  GtkWidget* pill_widget() const;

  struct Entry {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::uint64_t generation = 0;  // which build of the window
    std::uint64_t page = 0;        // which document the view shows
  };

  Options options_;
  const AppConfig& config_;
  const AssetTable& assets_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;         // transparent windows
  WebKitSettings* opaque_settings_ = nullptr;  // the others
  std::map<std::string, Entry, std::less<>> windows_;
  std::uint64_t next_generation_ = 1;
  app::CommandSink* sink_ = nullptr;
  std::function<bool(std::optional<int>)> exit_filter_;
  std::optional<int> exit_code_;
  tray::Actions tray_actions_;
  std::unique_ptr<TrayIcon> tray_;

  mutable std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  unsigned drain_source_ = 0;  // the idle source that runs `queue_`, while one is pending
  // Labels of existing windows, readable from any thread.
  mutable std::mutex labels_mu_;
  std::map<std::string, int, std::less<>> labels_;
};

}  // namespace pelimo::shell
