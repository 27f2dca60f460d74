#pragma once
// Taking a call's arguments out of its JSON object by key, checked against the
// command table before the command runs.
#include <string_view>

#include "app/dispatch/table.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::app {

// Checks `args` against the command's arguments in table order and returns the
// object the handler receives: exactly the declared keys, a missing optional
// one as null; keys the command does not use are dropped. The first argument
// that fails gives "command {name} missing required key {key}" or
// "invalid args `{key}` for command `{name}`: {reader's message}".
Result<json::Value> take_args(const CommandSpec& command, const json::Value& args);

// The refusal of an argument that a command reads further itself (a whole
// record given as JSON), in the same words as the dispatcher's own.
Error invalid_arg(std::string_view command, std::string_view key, const Error& why);

// Reads one argument that `take_args` has already checked, for handlers:
// `arg<std::uint32_t>(args, "vk")`, `arg<std::optional<std::uint64_t>>(args, "at")`.
// Asking for a key or a type the table does not give is a programming error
// and throws; the dispatcher answers it as a failed command.
template <class T>
T arg(const json::Value& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end()) return json::as<T>(json::Value()).value();
  return json::as<T>(*it).value();
}

}  // namespace pelimo::app
