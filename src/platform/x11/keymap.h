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

  static Keymap load(Display* dpy);

  // Every key code that gives `vk` (both Control keys for 17...).
  std::vector<KeyCode> codes_of(std::uint32_t vk) const;
  // The key code to send for `vk`: the left key of a modifier, otherwise the
  // lowest key code that gives it (keypad Enter never); 0 when none does.
  KeyCode send_code(std::uint32_t vk) const;
};

}  // namespace pelimo::x11
