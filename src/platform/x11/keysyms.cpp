/*
 * Translates keysyms and pointer buttons to virtual-key codes and back through ranges and
 * switches, without any state. 0 stands for "no code" in both directions, so callers have to test
 * for it before using a result.
 */
#include "platform/x11/keysyms.h"

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

namespace pelimo::x11 {

std::uint32_t vk_from_keysym(unsigned long ks) {
  // Both letter cases give the capital's code, so XK_c becomes 67, the same as XK_C.
  if (ks >= XK_a && ks <= XK_z) return static_cast<std::uint32_t>(ks - XK_a + 'A');
  if (ks >= XK_A && ks <= XK_Z) return static_cast<std::uint32_t>(ks);
  if (ks >= XK_0 && ks <= XK_9) return static_cast<std::uint32_t>(ks);
  // The function keys are consecutive on both sides: F1 is 112, F5 is 116, F24 is 135.
  if (ks >= XK_F1 && ks <= XK_F24) return static_cast<std::uint32_t>(112 + (ks - XK_F1));
  switch (ks) {
    case XK_BackSpace: return 8;
    case XK_Tab: case XK_ISO_Left_Tab: return 9;
    case XK_Return: case XK_KP_Enter: return 13;
    case XK_Shift_L: case XK_Shift_R: return 16;
    case XK_Control_L: case XK_Control_R: return 17;
    // AltGr (ISO_Level3_Shift) counts as Alt here, as Meta does.
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: case XK_ISO_Level3_Shift: return 18;
    case XK_Caps_Lock: return 20;
    case XK_Escape: return 27;
    case XK_space: return 32;
    case XK_Prior: return 33;
    case XK_Next: return 34;
    case XK_End: return 35;
    case XK_Home: return 36;
    case XK_Left: return 37;
    case XK_Up: return 38;
    case XK_Right: return 39;
    case XK_Down: return 40;
    case XK_Delete: return 46;
    case XK_Super_L: case XK_Super_R: return 91;
    case XK_semicolon: return 186;
    case XK_equal: return 187;
    case XK_comma: return 188;
    case XK_minus: return 189;
    case XK_period: return 190;
    case XK_slash: return 191;
    case XK_grave: return 192;
    case XK_bracketleft: return 219;
    case XK_backslash: return 220;
    case XK_bracketright: return 221;
    case XK_apostrophe: return 222;
    default: return 0;
  }
}

// Not a full inverse of vk_from_keysym: right-hand keys, Meta and AltGr all come back as the left
// key of their group.
unsigned long modifier_keysym(std::uint32_t vk) {
  switch (vk) {
    case 16: return XK_Shift_L;
    case 17: return XK_Control_L;
    case 18: return XK_Alt_L;
    case 91: return XK_Super_L;
    default: return 0;
  }
}

std::uint32_t vk_from_button(unsigned button) {
  switch (button) {
    case 2: return 4;
    case 8: return 5;
    case 9: return 6;
    default: return 0;
  }
}

// The exact inverse of vk_from_button for the three supported buttons.
unsigned button_from_vk(std::uint32_t vk) {
  switch (vk) {
    case 4: return 2;
    case 5: return 8;
    case 6: return 9;
    default: return 0;
  }
}

}  // namespace pelimo::x11
