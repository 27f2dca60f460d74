#include <algorithm>

#include "util/log.h"
#include "app/general/general.h"
#include "text/rule.h"
#include "platform/shell.h"

namespace pelimo::app::general {
namespace {

// The three fields that other parts of the program own; the pages' copy of
// them may be stale and is never taken.
void keep_owned_fields(settings::Settings& incoming, const settings::Settings& live) {
  incoming.style_rules = live.style_rules;
  incoming.style_seen = live.style_seen;
  incoming.hosting_active = live.hosting_active;
}

bool owned_fields_differ(const settings::Settings& a, const settings::Settings& b) {
  return a.style_rules != b.style_rules || a.style_seen != b.style_seen || a.hosting_active != b.hosting_active;
}

// After a change that the pill's undo buttons make: let clicks pass through
// the pill again and have the main window read the state anew.
void announce_settings_changed(App& app) {
  app.shell.pill_clickable(false);
  app.shell.emit("main", "settings-changed", json::Ordered());
}

}  // namespace

Result<void> save_settings(App& app, AppState& state, const GeneralHooks& hooks, settings::Settings incoming) {
  state.settings.with([&](const settings::Settings& live) { keep_owned_fields(incoming, live); });

  if (auto saved = state.store.save_settings(incoming); !saved) return saved.error();

  {
    auto history = state.history.lock();
    if (incoming.privacy) {
      history->clear();
      if (auto r = state.store.save_history(*history); !r) log::write("history: " + r.error().chain());
    } else {
      const auto before = history->size();
      settings::prune_history(*history, incoming.history_hours, app.clock);
      if (history->size() != before)
        if (auto r = state.store.save_history(*history); !r) log::write("history: " + r.error().chain());
    }
  }

  if (hooks.set_bindings) hooks.set_bindings(incoming.shortcuts);

  auto live = state.settings.lock();
  // Another thread (the hosting switch of the notes) may have changed one of
  // the owned fields while this save ran: keep its value, in memory and in
  // the file, rather than bringing back the one read at the start.
  if (owned_fields_differ(incoming, *live)) {
    keep_owned_fields(incoming, *live);
    if (auto r = state.store.save_settings(incoming); !r) log::write("settings: " + r.error().chain());
  }
  *live = std::move(incoming);
  return {};
}

Result<void> reset_usage(AppState& state) {
  auto usage = state.usage.lock();
  *usage = settings::Usage{};
  return state.store.save_usage(*usage);
}

Result<void> delete_history(AppState& state, std::optional<std::uint64_t> at) {
  auto history = state.history.lock();
  if (at) settings::remove_history_at(*history, *at);
  else history->clear();
  return state.store.save_history(*history);
}

Result<void> undo_learned(App& app, AppState& state, const std::string& word) {
  {
    auto live = state.settings.lock();
    std::erase(live->vocabulary, word);
    if (auto r = state.store.save_settings(*live); !r) return r.error();
  }
  announce_settings_changed(app);
  return {};
}

Result<void> remove_style_rule(App& app, AppState& state, const std::string& key) {
  {
    auto live = state.settings.lock();
    std::erase_if(live->style_rules, [&](const style::Rule& r) { return style::key(r) == key; });
    if (auto r = state.store.save_settings(*live); !r) return r.error();
  }
  announce_settings_changed(app);
  return {};
}

void bring_to_front(App& app, const GeneralHooks& hooks) {
  if (hooks.show_main)
    hooks.show_main(app);
  else
    (void)app.shell.show_main();
}

}  // namespace pelimo::app::general
