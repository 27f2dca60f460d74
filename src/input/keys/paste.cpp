/*
 * Borrows the clipboard and synthetic keystrokes to act on the focused application. The target
 * gives no acknowledgement, so fixed pauses separate the steps, and a copied selection is found by
 * polling. Pasting and selection reading save the earlier text before overwriting it and write it
 * back afterwards. The free functions at the end forward to a single Service, which install()
 * creates.
 */
#include "input/keys/paste.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace pelimo::paste {

void ThreadSleeper::sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

// The thread is detached, so whatever `fn` refers to must still exist once `d` has passed. Nothing
// on that thread catches an exception, so one leaving `fn` would end the process.
void ThreadSleeper::after(std::chrono::milliseconds d, std::function<void()> fn) {
  try {
    std::thread([d, fn = std::move(fn)] {
      std::this_thread::sleep_for(d);
      fn();
    }).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
}

ThreadSleeper& ThreadSleeper::instance() {
  static ThreadSleeper s;
  return s;
}

// Bytes of the form 10xxxxxx continue a character. "é" is C3 A9: C3 counts, while A9 & C0 gives 80
// and does not, so the result is 1.
std::size_t code_points(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void Service::wait_for_modifiers() {
  // Keys still held after the limit do not stop the caller: the loop just ends and the operation
  // goes ahead. With no modifier down it returns without sleeping.
  const auto began = d_.clock.steady_now();
  while (d_.mods_held.load() && d_.clock.steady_now() - began < MODIFIER_WAIT_LIMIT) d_.sleeper.sleep(MODIFIER_POLL);
}

bool Service::front_is_terminal() {
  auto app = d_.foreground.front();
  return app && is_terminal(app->name);
}

Result<void> Service::paste(const std::string& text, bool press_return) {
  wait_for_modifiers();
  // Read before the write below replaces it. If this fails, the paste is abandoned with the
  // clipboard untouched.
  auto earlier = d_.clipboard.read_text();
  if (!earlier) return earlier.error();
  if (auto w = d_.clipboard.write_text(text, true); !w) return w.error();
  d_.sleeper.sleep(BEFORE_PASTE_KEYS);
  d_.keys.send_keys(paste_keys(front_is_terminal()));
  if (press_return) {
    d_.sleeper.sleep(BEFORE_RETURN);
    d_.keys.send_keys(tap(platform::VK_RETURN));
  }
  if (earlier->has_value()) {
    // The put-back runs after this call has returned, so it captures the clipboard itself and owns
    // the old text; it uses nothing of this Service or stack frame.
    Clipboard& clipboard = d_.clipboard;
    d_.sleeper.after(PUT_BACK_AFTER, [&clipboard, old = std::move(**earlier)] {
      (void)clipboard.write_text(old, true);
    });
  }
  return ok();
}

Result<void> Service::copy(const std::string& text) { return d_.clipboard.write_text(text, false); }

std::optional<std::string> Service::selected_text() {
  const auto front = d_.foreground.front();
  if (front && is_terminal(front->name)) {
    // A terminal publishes its selection, so no key is needed; in xterm even
    // Control+Shift+C would reach the program running there as an interrupt.
    if (auto published = d_.clipboard.selection()) {
      if (!published->owned) return std::nullopt;  // nothing selected anywhere
      if (published->owner_pid == front->pid)
        return published->text.empty() ? std::nullopt : std::optional<std::string>(published->text);
      // An owner id of 0 names no process, so that case falls through to the copy keys, as does a
      // selection that cannot be read.
      if (published->owner_pid != 0) return std::nullopt;  // another program's selection
    }
  }
  wait_for_modifiers();
  auto earlier = d_.clipboard.read_text();
  if (!earlier) return std::nullopt;
  // With the clipboard emptied first, non-empty text found later is taken as the answer to the
  // copy keys rather than what was there before.
  if (!d_.clipboard.clear()) return std::nullopt;
  d_.keys.send_keys(copy_keys(front_is_terminal()));
  std::optional<std::string> selection;
  // Stops at the first non-empty read; ten polls of 30 ms give the application about 300 ms to
  // answer. Failed and empty reads just use up a turn.
  for (int i = 0; i < SELECTION_READS && !selection; ++i) {
    d_.sleeper.sleep(SELECTION_POLL);
    auto now = d_.clipboard.read_text();
    if (now && now->has_value() && !(*now)->empty()) selection = **now;
  }
  if (earlier->has_value()) (void)d_.clipboard.write_text(**earlier, true);
  return selection;
}

std::int64_t Service::foreground_hwnd() {
  auto app = d_.foreground.front();
  return app ? app->pid : 0;
}

Result<std::string> Service::run_voice_command(VoiceCommand c, std::string_view label,
                                               const std::optional<app::RecentPaste>& recent) {
  if (is_terminal(label) && !allowed_in_terminal(c)) return Error(std::string(TERMINAL_REFUSAL));
  std::size_t n = 1;
  if (c == VoiceCommand::DeleteThat || c == VoiceCommand::SelectThat) {
    // The repeat count comes from the last paste, so it means something only in the process that
    // received it.
    if (!recent || recent->pid != foreground_hwnd()) return Error("Nothing recent to change here.");
    // One repeat for each code point: "café" is 5 bytes but gives 4. A paste of 6,000 code points
    // is cut to 5,000.
    n = std::min(code_points(recent->text), MAX_REPEAT);
  }
  Steps steps = voice_keys(c, n);
  wait_for_modifiers();
  d_.keys.send_keys(steps);
  return std::string(confirmation(c));
}

Result<void> Service::replace_last_paste(std::int64_t pid, const std::string& text) {
  const std::int64_t front = foreground_hwnd();
  if (front != pid) {
    // Only this program's own window may be in front instead of the target, and then the target is
    // brought back. With another application there, nothing is sent.
    if (front != d_.own_pid) return Error("You switched apps, so nothing was changed.");
    d_.foreground.activate(pid);
    d_.sleeper.sleep(AFTER_ACTIVATE);
    // Activation is judged by who is in front after the pause, not by what activate() returned, so
    // the undo keys go out only once `pid` has been seen in front.
    if (foreground_hwnd() != pid) return Error("Couldn't get back to your text. Click into it and try Command Mode.");
  }
  // Undo is Control+Z, which in a terminal suspends whatever runs there.
  if (front_is_terminal()) return Error(std::string(TERMINAL_REFUSAL));
  wait_for_modifiers();
  d_.keys.send_keys(undo_keys());
  d_.sleeper.sleep(AFTER_UNDO);
  return paste(text, false);
}

namespace {
// Null until install() has stored a fully built Service. It is never reset here, so a caller that
// has seen it set can load it again.
std::atomic<Service*> the_service{nullptr};
const Error NOT_READY("The clipboard isn't ready yet.");
}  // namespace

void install(Desktop d) {
  static std::once_flag installed;
  // Only the first call counts; later ones are ignored. The Desktop holds references, so the
  // objects behind them must live as long as the Service does.
  std::call_once(installed, [&] { the_service.store(new Service(d)); });  // lives as long as the process
}

Service* service() { return the_service.load(); }

Result<void> paste(const std::string& text, bool press_return) {
  return service() ? service()->paste(text, press_return) : Result<void>(NOT_READY);
}
Result<void> copy(const std::string& text) { return service() ? service()->copy(text) : Result<void>(NOT_READY); }
std::optional<std::string> selected_text() { return service() ? service()->selected_text() : std::nullopt; }
std::int64_t foreground_hwnd() { return service() ? service()->foreground_hwnd() : 0; }
std::optional<FrontApp> front_app() { return service() ? service()->front_app() : std::nullopt; }
std::optional<char32_t> before_caret() { return std::nullopt; }
Result<std::string> run_voice_command(VoiceCommand c, std::string_view label,
                                      const std::optional<app::RecentPaste>& recent) {
  if (!service()) return NOT_READY;
  return service()->run_voice_command(c, label, recent);
}
Result<void> replace_last_paste(std::int64_t pid, const std::string& text) {
  return service() ? service()->replace_last_paste(pid, text) : Result<void>(NOT_READY);
}

}  // namespace pelimo::paste
