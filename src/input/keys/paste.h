#pragma once
// The paste service: text into the frontmost application through the
// clipboard and a synthetic paste, the selection read through a synthetic
// copy, the spoken editing commands as keystrokes, and the re-write of the
// last paste. Every operation that sends keys first waits (at most 1.2 s) for
// the user to let go of the modifier keys of the shortcut.
//
// The blocking operations are meant for the pool for blocking work.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/recent_paste.h"
#include "input/keys/keystrokes.h"
#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/keys.h"
#include "util/clock.h"
#include "util/error.h"

namespace pelimo::paste {

// The desktop as the service uses it.
using platform::Clipboard;
using platform::Foreground;
using platform::FrontApp;

// Sleeping, injectable so tests move a fake clock instead.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds d) = 0;
  // Runs `fn` on a thread of its own after `d`; the thread is not joined.
  // Throws when no thread can be started.
  virtual void after(std::chrono::milliseconds d, std::function<void()> fn) = 0;
};

// Real sleeping and real threads.
class ThreadSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds d) override;
  void after(std::chrono::milliseconds d, std::function<void()> fn) override;
  static ThreadSleeper& instance();
};

struct Desktop {
  Clipboard& clipboard;
  Foreground& foreground;
  platform::KeySender& keys;
  const std::atomic<bool>& mods_held;
  const Clock& clock;
  Sleeper& sleeper;
  std::int64_t own_pid;  // this program's process id
};

// The fixed waits.
inline constexpr std::chrono::milliseconds MODIFIER_WAIT_LIMIT{1200};
inline constexpr std::chrono::milliseconds MODIFIER_POLL{15};
inline constexpr std::chrono::milliseconds BEFORE_PASTE_KEYS{30};
inline constexpr std::chrono::milliseconds BEFORE_RETURN{60};
inline constexpr std::chrono::milliseconds PUT_BACK_AFTER{300};
inline constexpr std::chrono::milliseconds SELECTION_POLL{30};
inline constexpr int SELECTION_READS = 10;
inline constexpr std::chrono::milliseconds AFTER_ACTIVATE{150};
inline constexpr std::chrono::milliseconds AFTER_UNDO{90};
inline constexpr std::size_t MAX_REPEAT = 5000;

// A command refused because its keys would signal the terminal's program.
inline constexpr std::string_view TERMINAL_REFUSAL = "That command doesn't work in terminals.";

class Service {
 public:
  explicit Service(Desktop d) : d_(d) {}

  // Pastes `text` (and presses Return when asked); the clipboard's earlier
  // text is put back 300 ms later. Throws "failed to spawn thread" when the
  // put-back cannot be scheduled.
  Result<void> paste(const std::string& text, bool press_return);
  // Puts text on the clipboard for the user: no keys, no waits.
  Result<void> copy(const std::string& text);
  // The selected text of the frontmost application, read through the clipboard.
  std::optional<std::string> selected_text();
  // The frontmost application's process id, 0 when there is none.
  std::int64_t foreground_hwnd();
  // The frontmost application's process id, name and window title.
  std::optional<FrontApp> front_app() { return d_.foreground.front(); }
  // The character before the caret; nothing is known on this desktop.
  std::optional<char32_t> before_caret() { return std::nullopt; }
  // Carries out a spoken editing command; answers its confirmation.
  Result<std::string> run_voice_command(VoiceCommand c, std::string_view label,
                                        const std::optional<app::RecentPaste>& recent);
  // Undoes the last paste in process `pid` and pastes `text` instead.
  Result<void> replace_last_paste(std::int64_t pid, const std::string& text);

 private:
  void wait_for_modifiers();
  bool front_is_terminal();

  Desktop d_;
};

// Code points of UTF-8 text (continuation bytes are not counted).
std::size_t code_points(std::string_view utf8);

// The process-wide service, installed once by the start-up routine.
void install(Desktop d);
Service* service();

// The process-wide operations; before install() they fail or answer nothing.
Result<void> paste(const std::string& text, bool press_return);
Result<void> copy(const std::string& text);
std::optional<std::string> selected_text();
std::int64_t foreground_hwnd();
std::optional<FrontApp> front_app();
std::optional<char32_t> before_caret();
Result<std::string> run_voice_command(VoiceCommand c, std::string_view label,
                                      const std::optional<app::RecentPaste>& recent);
Result<void> replace_last_paste(std::int64_t pid, const std::string& text);

}  // namespace pelimo::paste
