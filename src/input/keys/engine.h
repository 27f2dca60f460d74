#pragma once
// The shortcut engine: one Hook behind a mutex, the sender to the dictation
// loop and the modifier-held flag that the paste service reads. It is the
// sink of the desktop's key source, and tells the source which keys to grab.
//
// The key source only tries the lock (a busy lock lets the key through
// unseen); every other caller waits for it and holds it for one short step.
// Lock order: the settings lock, when taken, comes before this one.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/core/bindings.h"
#include "input/keys/channel.h"
#include "input/keys/hook.h"
#include "platform/keys.h"
#include "util/clock.h"

namespace pelimo::hotkey {

class Engine final : public platform::KeySink {
 public:
  explicit Engine(const Clock& clock) : clock_(clock) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Keeps the first sender ever given (a later one is dropped) and installs a
  // fresh Hook with these bindings, replacing any earlier one.
  void start(HotkeySender sender, Bindings bindings, const KeyState& keys);

  // The key source's entry: true when the change is to be swallowed. Never
  // waits: a busy lock or an engine not yet started answers false.
  bool handle(Vk key, bool down, bool mouse) override;
  // Makes `source` grab what the engine may swallow (see grab_keys; the whole
  // keyboard while a capture runs), anew whenever that changes, then starts
  // it with this engine as its sink.
  void attach(platform::KeySource& source);
  // A key change reported by the program's own main window.
  void window_key(Vk key, bool down);
  void begin_capture();
  void end_capture();
  void set_bindings(Bindings bindings);
  // Back to idle; nothing else changes.
  void reset();
  // Sends through the stored sender; dropped silently when there is none or
  // the receiver is gone.
  void emit(HotkeyEvent e);

  // True while a modifier key is held; read without the lock.
  bool mods_held() const { return mods_held_.load(); }
  const std::atomic<bool>& mods_held_flag() const { return mods_held_; }

  // The bindings in force whenever they are installed or changed (the key
  // source re-makes its grabs). Called under the engine's lock: it must only
  // hand the value on.
  void on_bindings(std::function<void(const Bindings&)> listener);

  // Runs `fn` on the Hook under the lock (nothing when not started).
  template <class F>
  void inspect(F&& fn) {
    std::lock_guard lock(mu_);
    if (hook_) fn(*hook_);
  }

 private:
  void notify_bindings();
  // Hands the source what to grab now, when it differs from what it was told
  // last. Called under the lock after every step that may change it.
  void sync_grabs();

  const Clock& clock_;
  std::mutex mu_;
  std::optional<Hook> hook_;
  std::once_flag sender_once_;
  HotkeySender sender_;
  std::atomic<bool> mods_held_{false};
  std::vector<std::function<void(const Bindings&)>> listeners_;
  platform::KeySource* source_ = nullptr;
  std::optional<platform::Grabs> told_;
};

// The process-wide engine, on the system clock.
Engine& engine();

// Installs the process-wide engine with the channel to the dictation loop and
// the bindings from the settings, then attaches the key source to it.
void start(HotkeySender sender, Bindings bindings, const KeyState& keys, platform::KeySource& source);

// The process-wide engine's operations, as the commands and the dictation loop use them.
bool handle(Vk key, bool down, bool mouse);
void window_key(Vk key, bool down);
void begin_capture();
void end_capture();
void set_bindings(Bindings bindings);
void reset();
void emit(HotkeyEvent e);
bool mods_held();

}  // namespace pelimo::hotkey
