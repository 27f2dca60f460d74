/*
 * Builds the JSON objects that describe what the pill shows, and sends the error one. Each builder
 * starts from state(), which sets the "state" key, and adds the fields that belong to that state.
 * The builders keep nothing and send nothing themselves: the caller passes the object to pill(),
 * as pill_error() does here. Several builders share the state "listening" and differ in the keys
 * they carry, so a missing key and an empty value are not the same thing.
 */
#include "pipeline/road/pills.h"

namespace pelimo::pipeline {

namespace pill_state {

namespace {
json::Ordered state(std::string_view name) {
  json::Ordered o;
  o["state"] = name;
  return o;
}
std::string mode_word(hotkey::Mode m) { return std::string(hotkey::mode_json(m)); }
}  // namespace

// The one listening object with "start" set; the later ones carry just the fields that change.
json::Ordered listening_start(hotkey::Mode mode, bool locked, bool sounds, bool is_private) {
  auto o = state("listening");
  o["start"] = true;
  o["text"] = "";
  o["mode"] = mode_word(mode);
  o["locked"] = locked;
  o["sounds"] = sounds;
  o["private"] = is_private;
  return o;
}

json::Ordered listening_text(std::string text) {
  auto o = state("listening");
  o["text"] = std::move(text);
  return o;
}

// No "text" key is set here, so the object says nothing about the words shown so far.
json::Ordered listening_locked(hotkey::Mode mode) {
  auto o = state("listening");
  o["locked"] = true;
  o["mode"] = mode_word(mode);
  return o;
}

json::Ordered listening_command(bool locked) {
  auto o = state("listening");
  o["locked"] = locked;
  o["mode"] = "command";
  return o;
}

json::Ordered thinking(hotkey::Mode mode) {
  auto o = state("thinking");
  o["mode"] = mode_word(mode);
  return o;
}

json::Ordered thinking_instruction(hotkey::Mode mode, std::string instruction) {
  auto o = thinking(mode);
  o["instruction"] = std::move(instruction);
  return o;
}

// The label travels under the same "instruction" key as in thinking_instruction(), but without a
// "mode".
json::Ordered thinking_action(std::string label) {
  auto o = state("thinking");
  o["instruction"] = std::move(label);
  return o;
}

json::Ordered done(std::uint64_t words, double cost, bool sounds, std::optional<std::string> instruction,
                   std::optional<std::uint64_t> milestone, const std::vector<std::string>& actions) {
  auto o = state("done");
  o["words"] = words;
  o["cost"] = cost;
  o["sounds"] = sounds;
  // An absent instruction or milestone is written as null, so both keys are present in every
  // "done" object.
  o["instruction"] = instruction ? json::Ordered(*instruction) : json::Ordered(nullptr);
  o["milestone"] = milestone ? json::Ordered(*milestone) : json::Ordered(nullptr);
  o["actions"] = actions;
  return o;
}

json::Ordered toast(std::string text) {
  auto o = state("toast");
  o["text"] = std::move(text);
  return o;
}

json::Ordered error(std::string text) {
  auto o = state("error");
  o["text"] = std::move(text);
  return o;
}

json::Ordered idle() { return state("idle"); }

}  // namespace pill_state

void pill_error(app::App& app, std::string sentence) { pill(app, pill_state::error(std::move(sentence))); }

}  // namespace pelimo::pipeline
