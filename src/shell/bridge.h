#pragma once
// The pages' side of the command and event channel, and the checks the shell
// makes on what arrives through it. Pages see one global object:
//   window.__PELIMO__.core.invoke(name, args) -> Promise (rejected with the
//       failure sentence as a plain string)
//   window.__PELIMO__.event.listen(name, handler) -> Promise<unlisten>; the
//       handler receives {event, id, payload}.
// Calls travel as JSON text through the web view's script message handler
// "pelimo"; answers and events come back as scripts the shell evaluates.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::shell::bridge {

// The name of the script message handler the pages post to.
inline constexpr const char* HANDLER = "pelimo";

// The script injected at the start of every page of the program.
std::string_view injected_script();

// Whether `uri` is one of the program's own pages; only these may call commands.
bool is_own_page(std::string_view uri);

// Whether a web view may load `uri` at all.
bool may_navigate(std::string_view uri, bool automation);

struct Call {
  std::uint64_t id = 0;
  std::string name;
  json::Value args;
};

// Reads one message a page posted: {"id": n, "cmd": "name", "args": {...}}.
Result<Call> parse_call(std::string_view message);

// The script that settles the page's promise of call `id` with `answer`.
std::string reply_script(std::uint64_t id, const app::Answer& answer);

// The script that hands `payload` to the page's listeners of `event`.
std::string event_script(std::string_view event, const json::Ordered& payload);

}  // namespace pelimo::shell::bridge
