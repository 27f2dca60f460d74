#pragma once
#include "app/commands.h"
#include "update/updater.h"

namespace pelimo::update {

// Registers `install_update` (answered on the main thread).
void register_commands(app::CommandRegistry& registry, Updater& updater);

}  // namespace pelimo::update
