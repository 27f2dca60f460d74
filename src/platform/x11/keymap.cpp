/*
 * Copies the server's keyboard and modifier mappings into arrays indexed by key code, then answers
 * lookups by scanning those arrays. load is the one function here that asks the server, so after a
 * mapping change a new Keymap has to be loaded.
 */
#include "platform/x11/keymap.h"

#include <algorithm>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include "platform/x11/keysyms.h"

namespace pelimo::x11 {

Keymap Keymap::load(Display* dpy) {
  Keymap m;
  int min = 0, max = 0;
  XDisplayKeycodes(dpy, &min, &max);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!syms) return m;
  for (int kc = min; kc <= max && kc < 256; ++kc) {
    // The table is flat, `per` keysyms to a key code: with min 8 and per 7, key code 10 starts at
    // index 14.
    KeySym ks = syms[(kc - min) * per];
    m.keysym_of[kc] = ks;
    m.vk_of[kc] = vk_from_keysym(ks);
  }
  XFree(syms);
  if (XModifierKeymap* mods = XGetModifierMapping(dpy)) {
    // One row of max_keypermod codes per modifier bit, unused slots being 0. Row 3 gives 1 << 3 =
    // 8, which is Mod1.
    for (int bit = 0; bit < 8; ++bit)
      for (int i = 0; i < mods->max_keypermod; ++i)
        if (KeyCode kc = mods->modifiermap[bit * mods->max_keypermod + i]) m.mod_mask_of[kc] |= 1u << bit;
    XFreeModifiermap(mods);
  }
  return m;
}

std::vector<unsigned> Keymap::masks_of(std::uint32_t vk) const {
  std::vector<unsigned> masks;
  for (KeyCode kc : codes_of(vk))
    if (mod_mask_of[kc] != 0 && std::find(masks.begin(), masks.end(), mod_mask_of[kc]) == masks.end())
      masks.push_back(mod_mask_of[kc]);
  if (masks.empty()) masks.push_back(0);
  return masks;
}

unsigned Keymap::num_lock_mask() const {
  for (int kc = 0; kc < 256; ++kc)
    if (keysym_of[kc] == XK_Num_Lock) return mod_mask_of[kc];
  return 0;
}

bool Keymap::is_held_modifier(KeyCode code) const {
  const unsigned long ks = keysym_of[code];
  return mod_mask_of[code] != 0 && ks != XK_Num_Lock && ks != XK_Caps_Lock && ks != XK_Shift_Lock &&
         ks != XK_Scroll_Lock;
}

std::vector<KeyCode> Keymap::codes_of(std::uint32_t vk) const {
  std::vector<KeyCode> out;
  // Unmapped key codes hold 0 in vk_of, so a search for 0 would return all of them.
  if (vk == 0) return out;
  for (int kc = 0; kc < 256; ++kc)
    if (vk_of[kc] == vk) out.push_back(static_cast<KeyCode>(kc));
  return out;
}

KeyCode Keymap::send_code(std::uint32_t vk) const {
  // A modifier goes by its left keysym first; a layout without that key falls through to the
  // general scan.
  if (unsigned long mod = modifier_keysym(vk)) {
    for (int kc = 0; kc < 256; ++kc)
      if (keysym_of[kc] == mod) return static_cast<KeyCode>(kc);
  }
  for (int kc = 0; kc < 256; ++kc)
    if (vk_of[kc] == vk && keysym_of[kc] != XK_KP_Enter) return static_cast<KeyCode>(kc);
  return 0;
}

}  // namespace pelimo::x11
