#pragma once
// The application shell as the rest of the program sees it: windows by label,
// events to windows, the main thread, the opener and the dialogs. The GTK and
// WebKit implementation is shell::GtkShell in src/shell; tests use FakeShell.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::platform {

// A file picker's filter: its name and the extensions (without the dot) it shows.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What the user picked in a file picker: the item's path on this machine, or
// nothing when the item has none (a place the desktop reaches over the network).
struct PickedFile {
  std::optional<std::filesystem::path> path;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends the event `event` with `payload` to the window `window` ("main" or
  // "pill"). Callable from any thread; events for a window that does not exist
  // are dropped; delivery is in order per window.
  virtual void emit(std::string_view window, std::string_view event, const json::Ordered& payload) = 0;

  // Runs `fn` on the main thread. Callable from any thread; never waits.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Whether a window with this label exists now.
  virtual bool window_exists(std::string_view window) const = 0;

  // Shows, un-minimises and focuses the main window, building it when it does not exist.
  virtual Result<void> show_main() = 0;

  // Lets the pill window take mouse clicks (true) or lets them pass through (false).
  virtual void pill_clickable(bool clickable) = 0;

  // Opens an address with the desktop's default handler (never through a shell).
  virtual Result<void> open_url(const std::string& url) = 0;

  // Shows a file in the file manager.
  virtual Result<void> reveal_file(const std::filesystem::path& path) = 0;

  // Lets the user pick one file that the filter shows; nullopt when
  // cancelled. Blocks the calling thread (never the main thread) until the
  // dialog closes.
  virtual std::optional<PickedFile> pick_file(const std::string& title, const FileFilter& filter) = 0;

  // Ends the process with this exit code.
  virtual void exit(int code) = 0;
};

}  // namespace pelimo::platform
