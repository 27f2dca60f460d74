/*
 * Pairs keys of the bindings with the other modifiers of the same binding and gathers the pairs in
 * a set, which drops duplicates and fixes the order. The fixed order matters to the engine, which
 * compares each result with the last one it sent.
 */
#include "input/keys/grabs.h"

#include <algorithm>
#include <set>
#include <utility>

namespace pelimo::hotkey {

namespace {
// The binding's modifier keys other than `key`, ascending.
std::vector<Vk> modifiers_besides(const Keys& binding, Vk key) {
  std::set<Vk> mods;
  for (Vk k : binding)
    if (k != key && is_modifier(k)) mods.insert(k);
  return {mods.begin(), mods.end()};
}
}  // namespace

std::vector<platform::KeyGrab> grab_keys(const Bindings& b, bool recording) {
  std::set<std::pair<Vk, std::vector<Vk>>> out;
  // {VK_CONTROL, VK_Z} gives one grab, VK_Z under VK_CONTROL. A binding of modifiers alone gives
  // none, because Hook::press does not swallow a modifier for these bindings.
  for (const Keys* keys : {&b.dictate, &b.hands_free, &b.command, &b.paste_last, &b.copy_last})
    for (Vk k : *keys)
      if (!is_modifier(k)) out.insert({k, modifiers_besides(*keys, k)});
  if (recording)
    for (Vk k : b.cancel) out.insert({k, modifiers_besides(b.cancel, k)});
  std::vector<platform::KeyGrab> grabs;
  for (auto& [key, mods] : out) grabs.push_back({key, mods});
  return grabs;
}

}  // namespace pelimo::hotkey
