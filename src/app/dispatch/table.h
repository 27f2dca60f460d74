#pragma once
// The one list of the commands that the pages may call: each command's name,
// its argument keys with their JSON forms, and the thread it runs on. The
// dispatcher checks calls against it, registrations are checked against it,
// and the pages' tests read it through its JSON export.
#include <span>
#include <string_view>

#include "util/json.h"

namespace pelimo::app {

enum class Thread { Main, Runtime };

// The JSON forms an argument may take.
enum class ArgType {
  Text,     // string
  Bool,     // true or false
  U32,      // integer 0 ..= 4294967295
  U64,      // integer 0 ..= 2^64-1
  I64,      // integer in the signed 64-bit range
  ListU32,  // array of U32
  Json,     // any value, passed on untouched
};

struct ArgSpec {
  std::string_view key;  // camelCase, as the pages send it
  ArgType type;
  bool optional = false;  // null and a missing key both mean none
};

struct CommandSpec {
  std::string_view name;
  Thread thread;
  std::span<const ArgSpec> args;  // in the order they are taken
  bool needs_state = true;        // refused until the shared state exists
};

// Every command, in a fixed order.
std::span<const CommandSpec> command_table();

// The command with exactly this name (case counts), or nullptr.
const CommandSpec* find_command(std::string_view name);

std::string_view to_string(Thread t);
std::string_view to_string(ArgType t);

// The table as JSON: [{"name", "thread", "needsState", "args": [{"key", "type", "optional"}]}].
json::Ordered command_table_json();

}  // namespace pelimo::app
