#pragma once
// The service client's commands, handed to the dispatcher.
namespace pelimo::app {
class CommandRegistry;
}

namespace pelimo::cloud {

// Registers the sign-in, account, credit, programme, administration and
// workspace commands.
void register_commands(app::CommandRegistry& registry);

}  // namespace pelimo::cloud
