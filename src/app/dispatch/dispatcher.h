#pragma once
// The one entry point for the pages' commands. Looks the name up in the
// command table, takes the arguments by key, and runs the handler that the
// owning subsystem registered: main-thread commands inside the call, runtime
// commands as tasks on the async runtime. Every call is answered exactly once.
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "app/app.h"
#include "app/commands.h"
#include "app/dispatch/table.h"

namespace pelimo::app {

// Failure sentences of the dispatcher itself (beyond the argument messages).
inline constexpr std::string_view NOT_AVAILABLE = "This part of Pelimo isn't available yet.";
inline constexpr std::string_view STILL_STARTING = "Pelimo is still starting. Try again in a moment.";
inline constexpr std::string_view COMMAND_BROKE = "Something went wrong. Try again.";
inline constexpr std::string_view SHUTTING_DOWN = "Pelimo is shutting down.";

// How a command whose work broke is answered: the page gets COMMAND_BROKE,
// the log "command: {command} failed: {what}".
Error command_broke(std::string_view command, std::string_view what);

class Dispatcher final : public CommandSink, public CommandRegistry {
 public:
  explicit Dispatcher(App& app) : app_(app) {}

  // Registration. The name must be in the table with the same thread, and each
  // name takes one handler; anything else is a wiring mistake and throws
  // std::logic_error at start-up.
  void on_main(std::string_view name, MainHandler handler) override;
  void on_runtime(std::string_view name, AsyncHandler handler) override;

  // The shell's bridge: answers "Command {name} not found" for an unknown name.
  void invoke(std::string name, json::Value args, Reply reply) override;

  // Handles one call; false (and no answer) when the name is not a command.
  bool dispatch(std::string_view name, const json::Value& args, Reply reply);

  bool registered(std::string_view name) const;

 private:
  using Handler = std::variant<std::monostate, MainHandler, AsyncHandler>;
  void add(std::string_view name, Thread thread, Handler handler);
  Handler handler_for(std::string_view name) const;

  App& app_;
  mutable std::mutex mu_;  // guards handlers_; held only to copy a handler
  std::unordered_map<std::string_view, Handler> handlers_;  // keys point into the static table
};

}  // namespace pelimo::app
