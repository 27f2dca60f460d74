#pragma once
// The shortcut engine's state and its step for one key change: which keys are
// held, which bindings matched last time, where the state machine stands, and
// a running shortcut capture.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/core/bindings.h"
#include "input/keys/hotkey_event.h"
#include "platform/keys.h"
#include "util/clock.h"

namespace pelimo::hotkey {

using platform::KeyState;

enum class Phase { Idle, Holding, HandsFree };

// What the step needs from outside: the system's key state, the monotonic
// clock, the channel to the dictation loop and the modifier-held flag.
struct HookEnv {
  const KeyState& keys;
  const Clock& clock;
  std::function<void(HotkeyEvent)> emit;
  std::atomic<bool>& mods_held;
};

struct Capture {
  std::set<Vk> keys;
  Clock::SteadyTime began;
};

// A capture runs for this long; the first key change after it ends the capture empty.
inline constexpr std::chrono::seconds CAPTURE_LIMIT{10};

class Hook {
 public:
  Hook(Bindings bindings, HookEnv env) : bindings(std::move(bindings)), env_(std::move(env)) {}

  // One key change; answers whether it is to be kept from the focused window.
  bool on_input(Vk key, bool down);

  Bindings bindings;
  std::optional<Capture> capture;
  std::unordered_set<Vk> swallowed;    // keys whose current press was swallowed
  std::unordered_set<Vk> window_keys;  // keys the main window reports as held
  std::set<Vk> held;
  std::array<bool, 6> previous{};  // in binding order
  Phase phase = Phase::Idle;
  Mode mode = Mode::Dictate;  // meaningful while Holding

 private:
  void recompute_mods();
  const Keys& binding_of(Mode m) const { return m == Mode::Dictate ? bindings.dictate : bindings.command; }
  // Decides the state machine's step for a press; answers whether to swallow it.
  bool press(Vk key, const std::array<bool, 6>& newly);
  void release(Vk key);

  HookEnv env_;
};

}  // namespace pelimo::hotkey
