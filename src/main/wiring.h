#pragma once
// The one place where the subsystems built into this executable are bound to
// the process entry: the command dispatcher and its commands, the keychain,
// the log, and the setup steps that other subsystems provide.
#include "main/entry.h"

namespace pelimo::app {

Wiring default_wiring();

}  // namespace pelimo::app
