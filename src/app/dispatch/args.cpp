/*
 * Builds the object a handler reads by walking the command's declared arguments, checking each
 * given value and copying it over unchanged. check_form runs the same json::as conversions that
 * handlers reach through arg, but keeps only success or failure.
 */
#include "app/dispatch/args.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace pelimo::app {
namespace {

// The JSON reader's verdict on one present, non-null value.
Result<void> check_form(ArgType type, const json::Value& v) {
  auto verdict = [](const auto& r) -> Result<void> {
    if (!r) return r.error();
    return {};
  };
  switch (type) {
    case ArgType::Text: return verdict(json::as<std::string>(v));
    case ArgType::Bool: return verdict(json::as<bool>(v));
    case ArgType::U32: return verdict(json::as<std::uint32_t>(v));
    case ArgType::U64: return verdict(json::as<std::uint64_t>(v));
    case ArgType::I64: return verdict(json::as<std::int64_t>(v));
    case ArgType::ListU32: return verdict(json::as<std::vector<std::uint32_t>>(v));
    case ArgType::Json: return {};
  }
  return {};
}

}  // namespace

Error invalid_arg(std::string_view command, std::string_view key, const Error& why) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, why.sentence()));
}

Result<json::Value> take_args(const CommandSpec& command, const json::Value& args) {
  json::Value taken = json::Value::object();
  for (const auto& spec : command.args) {
    const json::Value* given = nullptr;
    // Arguments that are not an object count as having no keys: a command without required
    // arguments still runs, any other reports its first required key as missing.
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) given = &*it;
    }
    if (!given) {
      if (!spec.optional)
        return Error(fmt::format("command {} missing required key {}", command.name, spec.key));
      // Written as null rather than left out, so the handler finds every declared key.
      taken[std::string(spec.key)] = nullptr;
      continue;
    }
    // An optional argument given as null means none; a required JSON argument
    // takes null as its value.
    if (!(given->is_null() && (spec.optional || spec.type == ArgType::Json))) {
      // The reader's error is wrapped to name the command and key, and later arguments are not
      // looked at.
      if (auto form = check_form(spec.type, *given); !form) return invalid_arg(command.name, spec.key, form.error());
    }
    taken[std::string(spec.key)] = *given;
  }
  return taken;
}

}  // namespace pelimo::app
