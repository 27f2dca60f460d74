#pragma once
// X keysyms and Windows virtual-key codes. Keys are named by the keysym at the
// first level of the first group, so letters follow the keyboard layout as
// virtual-key codes do. Keypad keys other than Enter have no code, so they can
// never be part of a shortcut.
#include <cstdint>

namespace pelimo::x11 {

// The virtual-key code of a keysym, 0 for none.
std::uint32_t vk_from_keysym(unsigned long keysym);

// The keysym sent for a modifier's virtual-key code (the left key), 0 for others.
unsigned long modifier_keysym(std::uint32_t vk);

// X pointer buttons and the virtual-key codes of the middle and side buttons:
// button 2 is 4, button 8 (back) is 5, button 9 (forward) is 6; others 0.
std::uint32_t vk_from_button(unsigned button);
unsigned button_from_vk(std::uint32_t vk);

}  // namespace pelimo::x11
