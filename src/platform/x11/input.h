#pragma once
// Global keys on the X display, for the shortcut engine:
//  - a thread ("pelimo-hotkey") that observes every key and the middle and
//    side mouse buttons through XInput2 raw events and hands each change to
//    the engine;
//  - synchronous passive grabs on the keys (and buttons) the bindings can
//    swallow: the engine's answer decides whether the grabbed press is kept
//    or replayed to the focused window; the grabs are re-made when the
//    bindings change;
//  - whether a key is physically down, from the server's key map;
//  - synthetic keys through XTest, remembered so that the thread recognises
//    them and keeps them from the engine, while other programs' synthetic
//    keys are handled like typed ones.
// Without a display the thread retries every 2 s. No key code is ever logged.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/bindings.h"
#include "input/keys/platform.h"
#include "platform/x11/keymap.h"

namespace pelimo::x11 {

class Connection;

class Input final : public hotkey::KeySource, public hotkey::KeyState, public hotkey::KeySender {
 public:
  Input();
  ~Input() override;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Starts the thread; throws "failed to spawn hotkey thread" when it cannot.
  void run(hotkey::Engine& engine) override;
  // Ends and joins the thread (the program itself never does; tests do).
  void stop();
  // True once the thread listens on a display with its grabs in place.
  bool listening() const { return listening_.load(); }

  bool physically_down(hotkey::Vk key) const override;
  void send_keys(const std::vector<hotkey::KeyStep>& steps) override;

 private:
  struct OwnKey {
    KeyCode code;
    bool press;
    std::chrono::steady_clock::time_point expires;
  };
  class Session;

  void thread_main();
  void wake();
  bool is_own(KeyCode code, bool press);
  std::shared_ptr<const Keymap> keymap() const;
  void publish_keymap(Keymap m);

  hotkey::Engine* engine_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_{false};
  int wake_fds_[2] = {-1, -1};

  std::mutex bindings_mu_;
  std::optional<hotkey::Bindings> new_bindings_;

  std::mutex own_mu_;
  std::deque<OwnKey> own_;

  mutable std::mutex keymap_mu_;
  std::shared_ptr<const Keymap> keymap_;

  mutable std::mutex query_mu_;
  mutable std::unique_ptr<Connection> query_;
  std::mutex send_mu_;
  std::unique_ptr<Connection> send_;
};

}  // namespace pelimo::x11
