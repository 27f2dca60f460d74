#pragma once
// Key codes in Windows virtual-key numbering, the one numbering that the
// platform's key interfaces and everything above them speak.
#include <cstdint>

namespace pelimo::platform {

// Inline so that `platform::VK_A` works, and named so that a consumer can take
// in the key codes alone with one using-directive.
inline namespace key_codes {

using Vk = std::uint32_t;

inline constexpr Vk VK_MIDDLE_BUTTON = 4;
inline constexpr Vk VK_SIDE_BUTTON_1 = 5;
inline constexpr Vk VK_SIDE_BUTTON_2 = 6;
inline constexpr Vk VK_BACKSPACE = 8;
inline constexpr Vk VK_RETURN = 13;
inline constexpr Vk VK_SHIFT = 16;
inline constexpr Vk VK_CONTROL = 17;
inline constexpr Vk VK_OPTION = 18;  // Alt on a PC keyboard
inline constexpr Vk VK_CAPS_LOCK = 20;
inline constexpr Vk VK_ESCAPE = 27;
inline constexpr Vk VK_SPACE = 32;
inline constexpr Vk VK_END = 35;
inline constexpr Vk VK_HOME = 36;
inline constexpr Vk VK_LEFT = 37;
inline constexpr Vk VK_UP = 38;
inline constexpr Vk VK_DOWN = 40;
inline constexpr Vk VK_A = 65;
inline constexpr Vk VK_C = 67;
inline constexpr Vk VK_V = 86;
inline constexpr Vk VK_Z = 90;
inline constexpr Vk VK_COMMAND = 91;  // the Super ("Windows") key
inline constexpr Vk VK_F1 = 112;
inline constexpr Vk VK_F24 = 135;
inline constexpr Vk VK_FN = 255;

// Shift, Control, Option, Command and Fn.
constexpr bool is_modifier(Vk k) {
  return k == VK_SHIFT || k == VK_CONTROL || k == VK_OPTION || k == VK_COMMAND || k == VK_FN;
}

constexpr bool is_mouse_button(Vk k) { return k >= VK_MIDDLE_BUTTON && k <= VK_SIDE_BUTTON_2; }

constexpr bool is_function_key(Vk k) { return k >= VK_F1 && k <= VK_F24; }

}  // namespace key_codes
}  // namespace pelimo::platform
