#pragma once
// What the general commands need from other parts of the program. `main`
// binds the real ones when it builds the dispatcher; tests bind doubles.
// An unbound hook degrades as noted, never into a made-up success.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/core/bindings.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::app {

struct App;

struct GeneralHooks {
  // {"session": true|false}: whether a session token is stored. Unbound: the
  // keychain item "session" is read through settings::get_key.
  std::function<json::Value()> keys_status;

  // The on-device models found in the configuration folder, one object each
  // with "bytes", "id", "installed" and "label". Unbound: no models ([]).
  std::function<json::Value(const std::filesystem::path& config_dir)> local_models;

  // The version of the staged update, if any. Unbound: no staged-update slot
  // was registered, so null.
  std::function<std::optional<std::string>()> update_ready;

  // The launch-at-login facility: whether the program is registered (any
  // error reads as false), and (un)registering it. Unbound: reads false, and
  // changing it fails with "This part of Pelimo isn't available yet."
  std::function<bool()> launch_at_login_enabled;
  std::function<Result<void>(bool enabled)> set_launch_at_login;

  // Re-binds the running shortcut engine. Unbound: no engine runs, nothing to re-bind.
  std::function<void(const hotkey::Bindings&)> set_bindings;

  // The program's one way of showing the main window, which also writes its
  // failure line. Unbound: the shell's own show_main, its failure ignored.
  std::function<void(App&)> show_main;
};

}  // namespace pelimo::app
