/*
 * Builds one JSON object from the locked parts of the state and from the hooks, putting a fallback
 * where a hook is unbound. Because the locks are taken one after another, the parts may come from
 * slightly different moments. The calls to the hooks are made with none of these locks held.
 */
#include <cmath>

#include "app/core/history.h"
#include "app/core/keychain.h"
#include "app/core/usage.h"
#include "app/general/general.h"
#include "text/rule.h"
#include "util/release.h"

namespace pelimo::app::general {

json::Value style_rule_rows(const settings::Settings& s) {
  json::Value rows = json::Value::array();
  // The key is made by the same style::key that remove_style_rule compares with, so a page can
  // send it back unchanged.
  for (const auto& rule : s.style_rules) rows.push_back({{"key", style::key(rule)}, {"label", style::describe(rule)}});
  return rows;
}

bool launch_at_login_enabled(const GeneralHooks& hooks) {
  if (!hooks.launch_at_login_enabled) return false;
  try {
    return hooks.launch_at_login_enabled();
  } catch (...) {
    return false;  // any error of the facility reads as not registered
  }
}

namespace {

json::Value keys_status(const GeneralHooks& hooks) {
  if (hooks.keys_status) return hooks.keys_status();
  // Only the presence of the token is reported, not its text.
  return {{"session", settings::get_key("session").has_value()}};
}

}  // namespace

// Each lock is taken by itself and released before the next.
json::Value state_answer(AppState& state, const GeneralHooks& hooks) {
  // Working on a copy makes "usage" and "totalCost" agree even if another thread changes the usage
  // meanwhile.
  const settings::Usage usage = state.usage.get();
  json::Value out = json::Value::object();
  out["settings"] = state.settings.with([](const settings::Settings& s) { return settings::to_value(s); });
  out["usage"] = settings::to_value(usage);
  const double total = usage.transcribe_cost + usage.cleanup_cost;
  // JSON has no infinity or NaN: costs of 0.5 and 0.25 give 0.75, but an infinite sum gives null.
  out["totalCost"] = std::isfinite(total) ? json::Value(total) : json::Value(nullptr);
  out["history"] = state.history.with([](const settings::History& h) { return settings::to_value(h); });
  out["edition"] = "cloud";
  out["version"] = std::string(build::version());
  out["testMode"] = false;
  out["keys"] = keys_status(hooks);
  out["providers"] = nullptr;
  out["launchAtLogin"] = launch_at_login_enabled(hooks);
  out["localModels"] = hooks.local_models ? hooks.local_models(state.store.folder()) : json::Value::array();
  out["styleRules"] = state.settings.with([](const settings::Settings& s) { return style_rule_rows(s); });
  // An unbound hook and a hook with nothing staged both end as null.
  std::optional<std::string> staged = hooks.update_ready ? hooks.update_ready() : std::nullopt;
  out["updateReady"] = staged ? json::Value(*staged) : json::Value(nullptr);
  return out;
}

}  // namespace pelimo::app::general
