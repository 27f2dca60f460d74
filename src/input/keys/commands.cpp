/*
 * Turns the JSON arguments of the shortcut commands into changes of the stored bindings and calls
 * on the engine. A change of bindings runs under the settings lock: the settings are edited,
 * saved, and then handed to the engine. Capture and window keys go straight to the engine and
 * touch no settings. Bodies that take arguments read them all before they act, so a malformed call
 * changes nothing.
 */
#include "input/keys/commands.h"

#include "app/app.h"
#include "input/keys/validate.h"

namespace pelimo::input {

namespace {

template <class T>
Result<T> argument(const json::Value& args, const char* key) {
  // Arguments that are no object and a missing key give the same error, so at() below runs only
  // when the key is there. Reading "down" from {"vk": 65} answers: missing field `down`.
  if (!args.is_object() || !args.contains(key)) return Error(std::string("missing field `") + key + "`");
  return json::as<T>(args.at(key));
}

// Stores the settings and, once they are on disk, hands the bindings to the
// engine. Runs under the settings lock, which comes before the engine's lock.
app::Answer store_and_apply(app::AppState& state, settings::Settings& s, hotkey::Engine& engine) {
  if (auto saved = state.store.save_settings(s); !saved) return Error(saved.error().sentence());
  // The caller still holds the settings lock here, so two changes reach the engine in the order in
  // which they were saved.
  engine.set_bindings(s.shortcuts);
  return hotkey::to_json(s.shortcuts);
}

app::AppState* shared_state(app::App& app) { return app.state_or_null(); }

const Error NO_STATE("Pelimo is still starting. Try again in a moment.");

}  // namespace

app::Answer set_shortcut(app::AppState& state, hotkey::Engine& engine, const json::Value& args) {
  auto action = argument<std::string>(args, "action");
  if (!action) return action.error();
  auto keys = argument<hotkey::Keys>(args, "keys");
  if (!keys) return keys.error();

  // Held until the function returns, so the check against the other bindings, the write and the
  // save all see the same settings.
  auto s = state.settings.lock();
  // Checked before the field is written, so a refused shortcut leaves the old binding in place.
  if (auto refusal = hotkey::validate(*action, *keys, s->shortcuts)) return Error(*refusal);
  hotkey::Keys* field = s->shortcuts.field(*action);
  if (!field) return Error("unknown action");
  *field = *keys;
  return store_and_apply(state, *s, engine);
}

app::Answer reset_shortcuts(app::AppState& state, hotkey::Engine& engine) {
  auto s = state.settings.lock();
  s->shortcuts = hotkey::Bindings::defaults();
  return store_and_apply(state, *s, engine);
}

app::Answer capture_shortcut(hotkey::Engine& engine, const json::Value& args) {
  auto start = argument<bool>(args, "start");
  if (!start) return start.error();
  if (*start)
    engine.begin_capture();
  else
    engine.end_capture();
  return json::Ordered(nullptr);
}

app::Answer window_key(hotkey::Engine& engine, const json::Value& args) {
  auto vk = argument<std::uint32_t>(args, "vk");
  if (!vk) return vk.error();
  auto down = argument<bool>(args, "down");
  if (!down) return down.error();
  engine.window_key(*vk, *down);
  return json::Ordered(nullptr);
}

void register_commands(app::CommandRegistry& registry) {
  registry.on_main("set_shortcut", [](app::App& app, const json::Value& args) -> app::Answer {
    auto* state = shared_state(app);
    if (!state) return NO_STATE;
    return set_shortcut(*state, hotkey::engine(), args);
  });
  registry.on_main("reset_shortcuts", [](app::App& app, const json::Value&) -> app::Answer {
    auto* state = shared_state(app);
    if (!state) return NO_STATE;
    return reset_shortcuts(*state, hotkey::engine());
  });
  // Needs only the engine, so it is not refused while the app state is absent. Before the engine
  // has a Hook, both capture calls return without effect.
  registry.on_main("capture_shortcut", [](app::App&, const json::Value& args) {
    return capture_shortcut(hotkey::engine(), args);
  });
  registry.on_main("window_key", [](app::App&, const json::Value& args) {
    return window_key(hotkey::engine(), args);
  });
}

}  // namespace pelimo::input
