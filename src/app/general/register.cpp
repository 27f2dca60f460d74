/*
 * Adapts JSON commands to the functions of namespace general: a handler fetches the state if it
 * needs it, decodes its arguments, calls one function and turns the outcome into an Answer. Work
 * that may block is registered with on_runtime and passed to start_blocking, while the short
 * changes are on_main handlers. Handlers that need hooks share one immutable copy of them.
 */
#include <memory>

#include "app/dispatch/args.h"
#include "app/dispatch/dispatcher.h"
#include "app/general/general.h"
#include "util/async.h"

namespace pelimo::app {
namespace {

using boost::asio::awaitable;

// Lambdas handed to start_blocking are named first: GCC 12 destroys a closure
// temporary that sits inside a co_await expression twice.

Answer null_or(const Result<void>& r) {
  // An error is passed on as it is; success has no value to report, so it becomes a
  // default-constructed json::Ordered, which is JSON null.
  if (!r) return r.error();
  return json::Ordered();
}

// The dispatcher refuses these commands until the state exists; this guards
// against being wired to a registry that does not.
Error not_ready() { return Error(std::string(STILL_STARTING)); }

}  // namespace

void register_general_commands(CommandRegistry& registry, GeneralHooks given) {
  // The handlers outlive this call, so they hold the hooks through a shared pointer; const lets
  // handlers on different threads read them without a lock.
  auto hooks = std::make_shared<const GeneralHooks>(std::move(given));

  registry.on_runtime("get_state", [hooks](App& app, json::Value) -> awaitable<Answer> {
    AppState* state = app.state_or_null();
    if (!state) co_return not_ready();
    // The job holds the state by plain pointer, so the state must outlive it; the hooks are kept
    // alive by the captured shared pointer.
    auto build = [state, hooks] { return general::state_answer(*state, *hooks); };
    auto answer = co_await start_blocking(app.blocking, std::move(build), "state");
    // state_answer returns a plain value, so an error here means that the job itself broke.
    if (!answer) co_return command_broke("get_state", answer.error().chain());
    co_return json::Ordered(std::move(*answer));
  });

  registry.on_main("save_settings", [hooks](App& app, const json::Value& args) -> Answer {
    AppState* state = app.state_or_null();
    if (!state) return not_ready();
    auto incoming = settings::read_settings(args.at("settings"));
    // Settings that cannot be read are refused here, before the save touches memory or the file.
    if (!incoming) return invalid_arg("save_settings", "settings", incoming.error());
    return null_or(general::save_settings(app, *state, *hooks, std::move(incoming).value()));
  });

  registry.on_main("reset_usage", [](App& app, const json::Value&) -> Answer {
    AppState* state = app.state_or_null();
    if (!state) return not_ready();
    return null_or(general::reset_usage(*state));
  });

  registry.on_main("delete_history", [](App& app, const json::Value& args) -> Answer {
    AppState* state = app.state_or_null();
    if (!state) return not_ready();
    // An empty optional clears the whole history; a number goes to remove_history_at instead.
    return null_or(general::delete_history(*state, arg<std::optional<std::uint64_t>>(args, "at")));
  });

  registry.on_main("undo_learned", [](App& app, const json::Value& args) -> Answer {
    AppState* state = app.state_or_null();
    if (!state) return not_ready();
    return null_or(general::undo_learned(app, *state, arg<std::string>(args, "word")));
  });

  registry.on_main("remove_style_rule", [](App& app, const json::Value& args) -> Answer {
    AppState* state = app.state_or_null();
    if (!state) return not_ready();
    return null_or(general::remove_style_rule(app, *state, arg<std::string>(args, "key")));
  });

  registry.on_runtime("set_launch_at_login", [hooks](App& app, json::Value args) -> awaitable<Answer> {
    // Checked before the job is built, since calling an unbound hook would throw.
    if (!hooks->set_launch_at_login) co_return Error(std::string(NOT_AVAILABLE));
    const bool enabled = arg<bool>(args, "enabled");
    auto change = [hooks, enabled] { return hooks->set_launch_at_login(enabled); };
    auto changed = co_await start_blocking(app.blocking, std::move(change), "launch at login");
    // Two results are nested: the outer one tells whether the job ran, the inner one whether the
    // hook's change succeeded.
    if (!changed) co_return command_broke("set_launch_at_login", changed.error().chain());
    co_return null_or(*changed);
  });

  registry.on_main("bring_to_front", [hooks](App& app, const json::Value&) -> Answer {
    general::bring_to_front(app, *hooks);
    return json::Ordered();
  });
}

}  // namespace pelimo::app
