/*
 * Checks how X keysyms and mouse buttons become virtual key codes, and which keycode a Keymap
 * picks to send one. The keymap is filled by hand through vk_from_keysym, so no X server is
 * needed. The macros above keysymdef.h must come before it, because it defines only the keysym
 * groups asked for.
 */
#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

#include <gtest/gtest.h>

#include "platform/x11/keymap.h"
#include "platform/x11/keysyms.h"

namespace pelimo::x11 {
namespace {

TEST(Keysyms, VirtualKeyCodes) {
  struct Row {
    unsigned long keysym;
    std::uint32_t vk;
  };
  // Zero means no code. Letters give the upper-case code in either case, left and right modifiers
  // share one, and function keys count up from F1: F24 is 112 + 23 = 135, while F25 has none.
  for (const Row& r : {Row{XK_a, 65}, Row{XK_Z, 90}, Row{XK_0, 48}, Row{XK_9, 57}, Row{XK_F1, 112}, Row{XK_F24, 135},
                       Row{XK_F25, 0}, Row{XK_Return, 13}, Row{XK_KP_Enter, 13}, Row{XK_KP_1, 0}, Row{XK_KP_End, 0},
                       Row{XK_Shift_R, 16}, Row{XK_Control_R, 17}, Row{XK_Alt_R, 18}, Row{XK_ISO_Level3_Shift, 18},
                       Row{XK_Super_L, 91}, Row{XK_Super_R, 91}, Row{XK_Caps_Lock, 20}, Row{XK_Escape, 27},
                       Row{XK_space, 32}, Row{XK_BackSpace, 8}, Row{XK_Home, 36}, Row{XK_End, 35}, Row{XK_Up, 38},
                       Row{XK_Down, 40}, Row{XK_grave, 192}, Row{XK_apostrophe, 222}, Row{XK_adiaeresis, 0}}) {
    EXPECT_EQ(vk_from_keysym(r.keysym), r.vk) << std::hex << r.keysym;
  }
}

TEST(Keysyms, MouseButtons) {
  EXPECT_EQ(vk_from_button(2), 4u);
  EXPECT_EQ(vk_from_button(8), 5u);
  EXPECT_EQ(vk_from_button(9), 6u);
  // Button 1, the ordinary click, has no code, and neither has a number past 9.
  EXPECT_EQ(vk_from_button(1), 0u);
  EXPECT_EQ(vk_from_button(10), 0u);
  for (unsigned b : {2u, 8u, 9u}) EXPECT_EQ(button_from_vk(vk_from_button(b)), b);
}

// A small keyboard: keypad Enter below Return, both Control keys, right Alt below left.
Keymap small_keymap() {
  Keymap m;
  auto put = [&](int code, unsigned long ks) {
    m.keysym_of[code] = ks;
    m.vk_of[code] = vk_from_keysym(ks);
  };
  // Placed at a lower keycode than Return, so taking the first key with code 13 would give 20
  // instead of the expected 36. Right Alt at 30 and left Alt at 64 set the same trap.
  put(20, XK_KP_Enter);
  put(36, XK_Return);
  put(37, XK_Control_L);
  put(105, XK_Control_R);
  put(30, XK_Alt_R);
  put(64, XK_Alt_L);
  put(55, XK_v);
  return m;
}

TEST(Keymap, SendCodes) {
  const Keymap m = small_keymap();
  EXPECT_EQ(m.send_code(13), 36);  // Return, never keypad Enter
  EXPECT_EQ(m.send_code(18), 64);  // the left Alt key
  EXPECT_EQ(m.send_code(17), 37);
  EXPECT_EQ(m.send_code(86), 55);
  EXPECT_EQ(m.send_code(255), 0);  // Fn has no key
  EXPECT_EQ(m.send_code(65), 0);   // not on this keyboard
  // Unlike send_code, this returns each key with the code, in rising order.
  EXPECT_EQ(m.codes_of(17), (std::vector<KeyCode>{37, 105}));
  EXPECT_EQ(m.codes_of(13), (std::vector<KeyCode>{20, 36}));
  EXPECT_TRUE(m.codes_of(0).empty());
}

}  // namespace
}  // namespace pelimo::x11
