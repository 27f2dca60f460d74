#pragma once
#include <memory>

#include "app/commands.h"
#include "pipeline/road/road.h"

namespace pelimo::pipeline {

// Registers `quick_action`: answers null once its argument is read; the
// action's outcome goes to the pill and the log.
void register_commands(app::CommandRegistry& registry, std::shared_ptr<Road> road);

}  // namespace pelimo::pipeline
