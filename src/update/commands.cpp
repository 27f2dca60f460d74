/*
 * Makes the updater's install step callable as a command; the handler keeps a reference, so
 * `updater` must outlive it.
 */
#include "update/commands.h"

namespace pelimo::update {

void register_commands(app::CommandRegistry& registry, Updater& updater) {
  registry.on_main("install_update", [&updater](app::App&, const json::Value&) { return updater.install_update(); });
}

}  // namespace pelimo::update
