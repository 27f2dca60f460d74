#pragma once
// Global keys on the X display:
//  - a thread ("pelimo-hotkey") that observes every key and the middle and
//    side mouse buttons through XInput2 raw events and hands each change to
//    the sink;
//  - synchronous passive grabs on the keys (and buttons) it was told to
//    grab, each only under its own modifiers (Caps Lock and Num Lock
//    either way): the sink's answer decides whether the grabbed press is
//    kept or replayed to the focused window; the grabs are re-made when the
//    list changes;
//  - on request an active grab of the whole keyboard (a shortcut capture),
//    on the focused window so that its focus does not move;
//  - whether a key is physically down, from the server's key map;
//  - synthetic keys through XTest, remembered so that the thread recognises
//    them and keeps them from the sink, while other programs' synthetic
//    keys are handled like typed ones. Modifiers the user still holds are
//    let go around them and pressed again afterwards, so the focused window
//    sees exactly the chord that was sent.
// Without a display the thread retries every 2 s. No key code is ever logged.
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/keys.h"
#include "platform/x11/keymap.h"

namespace pelimo::x11 {

class Connection;

class Input final : public platform::KeySource, public platform::KeyState, public platform::KeySender {
 public:
  Input();
  ~Input() override;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Starts the thread; throws "failed to spawn hotkey thread" when it cannot.
  void run(platform::KeySink& sink) override;
  // Hands the grabs to the thread, which re-makes its own with them (at once,
  // or once it listens).
  void grab(platform::Grabs grabs) override;
  // Ends and joins the thread (the program itself never does; tests do).
  void stop();
  // True once the thread listens on a display with its grabs in place.
  bool listening() const { return listening_.load(); }

  bool physically_down(platform::Vk key) const override;
  void send_keys(const std::vector<platform::KeyStep>& steps) override;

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

  platform::KeySink* sink_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listening_{false};
  int wake_fds_[2] = {-1, -1};

  std::mutex grabs_mu_;
  std::optional<platform::Grabs> new_grabs_;  // handed over, not yet applied

  std::mutex own_mu_;
  std::deque<OwnKey> own_;
  // Key codes the user holds, as the thread saw them (own keys aside).
  std::array<std::atomic<bool>, 256> user_down_{};

  mutable std::mutex keymap_mu_;
  std::shared_ptr<const Keymap> keymap_;

  mutable std::mutex query_mu_;
  mutable std::unique_ptr<Connection> query_;
  std::mutex send_mu_;
  std::unique_ptr<Connection> send_;
};

}  // namespace pelimo::x11
