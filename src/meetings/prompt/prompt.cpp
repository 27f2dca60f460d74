/*
 * Keeps the prompt on screen and the accepted prompt in two process-wide slots, each behind its
 * own mutex, and tells the pill and the main window about changes. Showing fills the first slot;
 * hiding, taking and dismissing empty it, and whichever comes first wins, as the others then find
 * nothing. Taking moves the event on to the second slot, where the main window collects it with a
 * separate command.
 */
#include "meetings/prompt/prompt.h"

#include <mutex>

#include <fmt/format.h>

#include "app/commands.h"
#include "pipeline/windows.h"
#include "platform/shell.h"
#include "util/log.h"

namespace pelimo::meetings {

namespace {

// At most one value with its lock. Values are moved out or replaced whole, so no reference into
// the slot is left behind.
template <class T>
struct Slot {
  std::mutex mu;
  std::optional<T> value;

  std::optional<T> take() {
    std::lock_guard lock(mu);
    return std::exchange(value, std::nullopt);
  }
  void put(T v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
};

// A function-local static is built on first use, and C++ makes that construction thread-safe.
Slot<Prompt>& SHOWING() {
  static Slot<Prompt> slot;
  return slot;
}

Slot<json::Ordered>& PENDING() {
  static Slot<json::Ordered> slot;
  return slot;
}

// The prompt on screen when it has this id; it leaves the slot.
std::optional<Prompt> take_shown(std::uint64_t id) {
  // Locks by hand instead of calling take, since the id check and the removal must happen under
  // one lock; otherwise a newer prompt could slip in between and be removed by an answer to the
  // old one.
  auto& slot = SHOWING();
  std::lock_guard lock(slot.mu);
  if (!slot.value || slot.value->id != id) return std::nullopt;
  return std::exchange(slot.value, std::nullopt);
}

json::Ordered text_or_null(const std::optional<std::string>& text) {
  return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

}  // namespace

std::optional<Prompt> showing() {
  auto& slot = SHOWING();
  std::lock_guard lock(slot.mu);
  return slot.value;
}

void show(app::App& app, std::string_view kind, const std::optional<Call>& call,
          const std::optional<calendar::Event>& event) {
  const std::int64_t now_ms = app.clock.unix_ms();
  // A clock at or before 1970 gives 0 instead of wrapping to a huge unsigned number.
  const std::uint64_t id = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  log::write(fmt::format("meeting {}: {}", kind, call ? call->name : "calendar"));
  // Stored before the pill hears of it, so an answer that comes at once finds its prompt.
  SHOWING().put(Prompt{call ? std::optional(call->name) : std::nullopt, event, app.clock.steady_now(), id});

  pipeline::pill_clickable(app, true);
  json::Ordered state = json::Ordered::object();
  state["app"] = call ? json::Ordered(call->name) : json::Ordered(nullptr);
  state["id"] = id;
  state["kind"] = std::string(kind);
  state["state"] = "meeting";
  state["title"] = text_or_null(event ? std::optional(event->title) : std::nullopt);
  pipeline::pill(app, state);
}

void hide(app::App& app) {
  // Taken out first: the pill is told with no lock held.
  auto shown = SHOWING().take();
  if (!shown) return;
  pipeline::pill_clickable(app, false);
  json::Ordered state = json::Ordered::object();
  state["id"] = shown->id;
  state["state"] = "meeting-end";
  pipeline::pill(app, state);
}

void meeting_take(app::App& app, std::uint64_t id) {
  auto taken = take_shown(id);
  // A second click or an outdated id ends here, leaving a newer prompt and the pill untouched.
  if (!taken) return;
  pipeline::pill_clickable(app, false);
  json::Ordered value = json::Ordered::object();
  value["event"] = taken->event ? calendar::to_json(*taken->event) : json::Ordered(nullptr);
  // Must precede the emit below: the message carries no data, and a window that reacts by asking
  // for the pending value has to find it. An earlier value not yet collected is replaced.
  PENDING().put(std::move(value));
  pipeline::show_main(app);
  app.shell.emit("main", "meeting-take", json::Ordered());
}

void meeting_dismiss(app::App& app, std::uint64_t id) {
  // Unlike hide, sends the pill no "meeting-end" state; it only stops being clickable.
  if (take_shown(id)) pipeline::pill_clickable(app, false);
}

std::optional<json::Ordered> meeting_pending() { return PENDING().take(); }

void register_commands(app::CommandRegistry& r) {
  using app::Answer;
  r.on_main("meeting_pending", [](app::App&, const json::Value&) -> Answer {
    auto value = meeting_pending();
    // Null means nothing is waiting, which differs from an object whose "event" is null, an
    // accepted prompt without a calendar event.
    return value ? std::move(*value) : json::Ordered(nullptr);
  });
  r.on_main("meeting_take", [](app::App& a, const json::Value& args) -> Answer {
    meeting_take(a, args.at("id").get<std::uint64_t>());
    return json::Ordered(nullptr);
  });
  r.on_main("meeting_dismiss", [](app::App& a, const json::Value& args) -> Answer {
    meeting_dismiss(a, args.at("id").get<std::uint64_t>());
    return json::Ordered(nullptr);
  });
}

}  // namespace pelimo::meetings
