/*
 * Runs the shortcut state machine, one key change at a time. A running capture takes the change
 * first; otherwise on_input repairs and updates the held keys, finds the bindings that have just
 * begun to match, and lets press or release move the phase and emit events. A swallowed press is
 * remembered, so that its repeats and its release are swallowed too. Nothing here locks, so
 * callers must not run two steps at once.
 */
#include "input/keys/hook.h"

#include <algorithm>
#include <vector>

namespace pelimo::hotkey {

namespace {

// Indexes into now, newly and previous. The order must stay that of the array in on_input, or a
// match would trigger another binding's action.
enum Slot { DICTATE, HANDS_FREE, COMMAND, PASTE_LAST, COPY_LAST, CANCEL };

bool contains(const Keys& keys, Vk key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// Not empty, as many keys as are held, and every key held.
bool matches(const Keys& binding, const std::set<Vk>& held) {
  // With two keys bound and three held, 2 != 3 and there is no match, so a short binding does not
  // fire inside a longer combination.
  if (binding.empty() || binding.size() != held.size()) return false;
  return std::all_of(binding.begin(), binding.end(), [&](Vk k) { return held.count(k) > 0; });
}

}  // namespace

void Hook::recompute_mods() {
  bool any = std::any_of(held.begin(), held.end(), [](Vk k) { return is_modifier(k); });
  env_.mods_held.exchange(any);
}

bool Hook::on_input(Vk key, bool down) {
  if (capture) {
    if (env_.clock.steady_now() - capture->began > CAPTURE_LIMIT) {
      capture.reset();
      // The late key is not captured: it goes on to the ordinary step below and may itself trigger
      // a shortcut.
      env_.emit(event::Captured{});
    } else {
      if (down) {
        capture->keys.insert(key);
        held.insert(key);
      } else {
        // The first release of a captured key ends the capture with all keys pressed since it
        // began: 90 down, 17 down, 17 up gives {17, 90}. The release of a key pressed before the
        // capture does not end it.
        if (capture->keys.count(key)) {
          env_.emit(event::Captured{{capture->keys.begin(), capture->keys.end()}});
          capture.reset();
        }
        held.erase(key);
      }
      recompute_mods();
      return true;
    }
  }

  // Repairs `held` after a release that never arrived.
  std::erase_if(held, [&](Vk k) {
    // The key being handled is spared, since dropping it here would turn its auto-repeat into a
    // new press.
    return k != key && !window_keys.count(k) && !env_.keys.physically_down(k);
  });

  bool swallow = false;
  if (down) {
    if (!held.insert(key).second) return swallowed.count(key) > 0;  // auto-repeat
    // Clears a mark whose release never arrived. Otherwise this press could be let through and its
    // release swallowed.
    swallowed.erase(key);
  } else {
    held.erase(key);
    swallow = swallowed.erase(key) > 0;
  }
  recompute_mods();

  const std::array<const Keys*, 6> all = {&bindings.dictate,    &bindings.hands_free, &bindings.command,
                                          &bindings.paste_last, &bindings.copy_last,  &bindings.cancel};
  std::array<bool, 6> now{};
  std::array<bool, 6> newly{};
  for (std::size_t i = 0; i < all.size(); ++i) {
    now[i] = matches(*all[i], held);
    newly[i] = now[i] && !previous[i];
  }

  if (down) {
    if (press(key, newly)) {
      swallowed.insert(key);
      swallow = true;
    }
  } else {
    release(key);
  }
  // Stored after releases too, so a binding whose key went up counts as new when it is pressed
  // again.
  previous = now;
  return swallow;
}

bool Hook::press(Vk key, const std::array<bool, 6>& newly) {
  // A modifier that completes a binding still reaches the focused window; only the cancel binding
  // swallows one. grab_keys follows the same rule, so the two must change together.
  const bool plain = !is_modifier(key);
  switch (phase) {
    case Phase::Idle:
      if (newly[HANDS_FREE]) {
        phase = Phase::HandsFree;
        env_.emit(event::Start{Mode::Dictate, true});
        return plain;
      }
      if (newly[COMMAND] || newly[DICTATE]) {
        phase = Phase::Holding;
        mode = newly[COMMAND] ? Mode::Command : Mode::Dictate;
        env_.emit(event::Start{mode, false});
        return plain;
      }
      if (newly[PASTE_LAST]) {
        env_.emit(event::PasteLast{});
        return plain;
      }
      if (newly[COPY_LAST]) {
        env_.emit(event::CopyLast{});
        return plain;
      }
      return false;
    case Phase::Holding:
      if (newly[CANCEL]) {
        phase = Phase::Idle;
        env_.emit(event::Cancel{});
        return true;
      }
      // With dictate on {A, B} and hands-free on {A, B, C}, pressing C during the hold locks the
      // recording, and letting go of the keys no longer stops it.
      if (newly[HANDS_FREE]) {
        phase = Phase::HandsFree;
        env_.emit(event::Lock{});
        return plain;
      }
      if (mode == Mode::Dictate && newly[COMMAND]) {
        // From here on the command binding's keys decide which release ends the hold.
        mode = Mode::Command;
        env_.emit(event::SwitchToCommand{});
        return plain;
      }
      // Tested last, because a key that completes the hands-free or command binding may also be
      // foreign to the current one and would cancel here.
      if (!contains(binding_of(mode), key)) {
        phase = Phase::Idle;
        env_.emit(event::Cancel{});
      }
      return false;
    case Phase::HandsFree:
      if (newly[CANCEL]) {
        phase = Phase::Idle;
        env_.emit(event::Cancel{});
        return true;
      }
      // Releases do nothing in this phase, so it takes a new press of either binding to stop.
      if (newly[DICTATE] || newly[HANDS_FREE]) {
        phase = Phase::Idle;
        env_.emit(event::Stop{});
        return plain;
      }
      return false;
  }
  return false;
}

void Hook::release(Vk key) {
  // The first key of the binding to go up ends the hold. The others are then released in Idle and
  // have no effect.
  if (phase == Phase::Holding && contains(binding_of(mode), key)) {
    phase = Phase::Idle;
    env_.emit(event::Stop{});
  }
}

}  // namespace pelimo::hotkey
