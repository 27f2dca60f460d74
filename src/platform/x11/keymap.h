#pragma once
// The server's key codes against virtual-key codes, read from the keyboard
// mapping. Key codes are server-wide, so one map serves every connection.
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <vector>

namespace pelimo::x11 {

struct Keymap {
  std::array<std::uint32_t, 256> vk_of{};  // by key code; 0 for none
  std::array<unsigned long, 256> keysym_of{};
  std::array<unsigned, 256> mod_mask_of{};  // the modifier bit a key code sets; 0 for none

  static Keymap load(Display* dpy);

  // Every key code that gives `vk` (both Control keys for 17...).
  std::vector<KeyCode> codes_of(std::uint32_t vk) const;
  // The key code to send for `vk`: the left key of a modifier, otherwise the
  // lowest key code that gives it (keypad Enter never); 0 when none does.
  KeyCode send_code(std::uint32_t vk) const;
  // The modifier bit each key of `vk` sets, each once: holding any one of
  // them sets one of these (Mod1 for Alt, Mod5 for AltGr, both Option). {0}
  // for a key that sets none.
  std::vector<unsigned> masks_of(std::uint32_t vk) const;
  // The bit of Num Lock, whose state must not change what a grab catches.
  unsigned num_lock_mask() const;
  // Whether holding the key code changes what other keys mean (Shift,
  // Control, Alt, Super, AltGr...); the lock keys are not held modifiers.
  bool is_held_modifier(KeyCode code) const;
};

}  // namespace pelimo::x11
