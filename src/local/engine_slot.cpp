/*
 * Creates the slot on first use, once even under concurrent calls.
 */
#include "local/engine_slot.h"

namespace pelimo::local {

EngineSlot& engine_slot() {
  static auto* slot = new EngineSlot;
  return *slot;
}

}  // namespace pelimo::local
