#include "input/keys/grabs.h"

#include <set>

namespace pelimo::hotkey {

std::vector<Vk> grab_keys(const Bindings& b) {
  std::set<Vk> out;
  for (const Keys* keys : {&b.dictate, &b.hands_free, &b.command, &b.paste_last, &b.copy_last})
    for (Vk k : *keys)
      if (!is_modifier(k)) out.insert(k);
  out.insert(b.cancel.begin(), b.cancel.end());
  return {out.begin(), out.end()};
}

}  // namespace pelimo::hotkey
