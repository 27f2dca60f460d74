/*
 * Finds a shortcut's key list by its action name and converts the whole set to and from JSON.
 * Reader and writers loop over ACTIONS and dereference what the lookup returns, so each name there
 * needs a branch in it.
 */
#include "app/core/bindings.h"

namespace pelimo::hotkey {

namespace {
// Templated so that the const and the mutable accessor share one chain of names; K must be const
// whenever B is.
template <class B, class K>
K* field_of(B& b, std::string_view action) {
  if (action == "dictate") return &b.dictate;
  if (action == "hands_free") return &b.hands_free;
  if (action == "command") return &b.command;
  if (action == "paste_last") return &b.paste_last;
  if (action == "copy_last") return &b.copy_last;
  if (action == "cancel") return &b.cancel;
  return nullptr;
}
}  // namespace

Keys* Bindings::field(std::string_view action) { return field_of<Bindings, Keys>(*this, action); }
const Keys* Bindings::field(std::string_view action) const {
  return field_of<const Bindings, const Keys>(*this, action);
}

Result<Bindings> read_bindings(const json::Value& v) {
  auto rec = json::Record::open(v, "Bindings", {ACTIONS.begin(), ACTIONS.end()},
                                json::Record::Forms::ObjectOrArray);
  if (!rec) return rec.error();
  Bindings out;
  for (auto action : ACTIONS) {
    Keys* keys = out.field(action);
    // The field still holds its built-in default at this point, which is what serves as the
    // fallback.
    auto read = rec->optional<Keys>(action, *keys);
    if (!read) return read.error();
    *keys = std::move(*read);
  }
  return out;
}

namespace {
template <class J>
J bindings_json(const Bindings& b) {
  J o = J::object();
  for (auto action : ACTIONS) o[std::string(action)] = *b.field(action);
  return o;
}
}  // namespace

json::Ordered to_json(const Bindings& b) { return bindings_json<json::Ordered>(b); }
json::Value to_value(const Bindings& b) { return bindings_json<json::Value>(b); }

}  // namespace pelimo::hotkey
