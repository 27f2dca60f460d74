/*
 * Builds the scripts that carry answers and events into a page, and parses and screens what comes
 * out of it. The injected script numbers each call and keeps its promise under that number;
 * parse_call reads the number, and reply_script sends it back to settle the promise. Events need
 * no number and go to the listeners registered under their name.
 */
#include "shell/bridge.h"

#include "shell/config.h"

namespace pelimo::shell::bridge {

namespace {

// A second injection returns at once, which keeps the pending calls and listeners of the first. If
// the message handler is missing, postMessage throws and the promise is rejected rather than left
// open. dispatch walks a copy of the listeners, so one may unlisten while it runs, and an
// exception in one does not stop the others.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__PELIMO__) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelimo;
  var nextCall = 1, nextListener = 1;
  var pending = new Map();
  var listeners = new Map();
  var ipc = Object.freeze({
    resolve: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    dispatch: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set.entries()).forEach(function (entry) {
        try { entry[1]({ event: event, id: entry[0], payload: payload }); }
        catch (e) { console.error(e); }
      });
    }
  });
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        handler.postMessage(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }
  function listen(event, fn) {
    var id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return Promise.resolve(function () {
      var set = listeners.get(event);
      if (set) set.delete(id);
    });
  }
  Object.defineProperty(window, '__PELIMO_IPC__', { value: ipc });
  Object.defineProperty(window, '__PELIMO__', {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }), event: Object.freeze({ listen: listen }) })
  });
})();
)JS";

}  // namespace

std::string_view injected_script() { return kScript; }

bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(PAGE_ORIGIN) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

bool may_navigate(std::string_view uri, bool automation) {
  if (is_own_page(uri)) return true;
  // A web driver opens a blank page before it goes to ours.
  return automation && uri == "about:blank";
}

Result<Call> parse_call(std::string_view message) {
  auto parsed = json::parse(message);
  if (!parsed.ok()) return Error("malformed command message");
  const json::Value& v = parsed.value();
  if (!v.is_object()) return Error("malformed command message");
  auto id = v.find("id");
  auto cmd = v.find("cmd");
  // Negative and fractional ids are refused, as the id is read as an unsigned 64-bit number.
  if (id == v.end() || !id->is_number_unsigned() || cmd == v.end() || !cmd->is_string())
    return Error("malformed command message");
  Call call;
  call.id = id->get<std::uint64_t>();
  call.name = cmd->get<std::string>();
  auto args = v.find("args");
  // A call without "args" gets an empty object; a value of another type is passed on as it is.
  call.args = args == v.end() ? json::Value::object() : *args;
  return call;
}

std::string reply_script(std::uint64_t id, const app::Answer& answer) {
  // Either way the value is JSON text, so quotes in a failure sentence are escaped before it joins
  // the script.
  std::string value = answer.ok() ? json::compact(answer.value()) : json::compact(json::Value(answer.error().sentence()));
  return "window.__PELIMO_IPC__&&window.__PELIMO_IPC__.resolve(" + std::to_string(id) + "," +
         (answer.ok() ? "true" : "false") + "," + value + ");";
}

// On a page without the bridge object the && makes the script do nothing.
std::string event_script(std::string_view event, const json::Ordered& payload) {
  return "window.__PELIMO_IPC__&&window.__PELIMO_IPC__.dispatch(" + json::compact(json::Value(std::string(event))) +
         "," + json::compact(payload) + ");";
}

}  // namespace pelimo::shell::bridge
