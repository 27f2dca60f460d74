/*
 * Builds the JSON texts for the service and reads the ones it sends back. Both builders put the
 * caller's format value, object or null, into the message as it is. The reader goes from text to
 * object to "type", and then checks the members which that type uses, so a message comes back
 * complete or not at all. Nothing is kept between calls.
 */
#include "cloud/stream/messages.h"

#include <algorithm>
#include <map>

namespace pelimo::cloud::stream {

std::string start_message(const json::Value& format, const std::vector<std::string>& keyterms,
                          const std::string& language, std::uint32_t sample_rate) {
  json::Value terms = json::Value::array();
  // Terms past the limit are dropped without an error: of 60 given, the first 50 are sent.
  for (std::size_t i = 0; i < keyterms.size() && i < kMaxKeyterms; ++i) terms.push_back(keyterms[i]);
  json::Value msg = json::Value::object();
  msg["format"] = format;
  msg["keyterms"] = std::move(terms);
  msg["language"] = language;
  msg["sampleRate"] = sample_rate;
  msg["type"] = "start";
  return json::compact(msg);
}

std::string flush_message(const json::Value& format) {
  json::Value msg = json::Value::object();
  msg["format"] = format;
  msg["type"] = "flush";
  return json::compact(msg);
}

namespace {

// Reads one optional text member: absent or null is none; another type fails.
bool optional_text(const json::Value& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The type test comes in as a member function pointer, so one helper serves text, numbers and
// booleans. A missing member fails, and so does null.
bool required(const json::Value& obj, const char* key, bool (json::Value::*is)() const noexcept) {
  auto it = obj.find(key);
  return it != obj.end() && ((*it).*is)();
}

}  // namespace

std::optional<ServerMsg> read_server_msg(std::string_view text) {
  // Repeated members that the message's kind uses make it unreadable; other
  // members are ignored, repeated or not.
  std::map<std::string, int, std::less<>> seen;
  // Parsing keeps the last of several equal keys, which hides the repeat in the result; these
  // counts are what reveals it.
  auto parsed = json::parse(text, {.last_key_wins = true, .on_outer_key = [&](const std::string& key) { ++seen[key]; }});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& obj = *parsed;
  // An absent key passes here; the required and optional checks deal with absence.
  auto once = [&](std::initializer_list<std::string_view> keys) {
    for (auto k : keys)
      if (auto it = seen.find(k); it != seen.end() && it->second > 1) return false;
    return true;
  };
  auto type = obj.find("type");
  if (type == obj.end() || !type->is_string() || !once({"type"})) return std::nullopt;
  const auto& kind = type->get_ref<const std::string&>();

  if (kind == "transcript") {
    // "flushed" must be present and boolean, though its value is not handed on.
    if (!once({"text", "final", "flushed"}) || !required(obj, "text", &json::Value::is_string) || !required(obj, "final", &json::Value::is_boolean) ||
        !required(obj, "flushed", &json::Value::is_boolean))
      return std::nullopt;
    return Transcript{obj["text"].get<std::string>(), obj["final"].get<bool>()};
  }
  if (kind == "summary") {
    if (!once({"cost", "balance", "turn", "text", "formatted", "instruction"}) || !required(obj, "cost", &json::Value::is_number) || !required(obj, "balance", &json::Value::is_number) ||
        !required(obj, "turn", &json::Value::is_string))
      return std::nullopt;
    Summary s{obj["cost"].get<double>(), obj["balance"].get<double>(), obj["turn"].get<std::string>(), {}, {}, {}};
    // One optional member of the wrong type rejects the whole summary, its valid cost and turn
    // included.
    if (!optional_text(obj, "text", s.text) || !optional_text(obj, "formatted", s.formatted) ||
        !optional_text(obj, "instruction", s.instruction))
      return std::nullopt;
    return s;
  }
  if (kind == "error") {
    if (!once({"message"}) || !required(obj, "message", &json::Value::is_string)) return std::nullopt;
    return ServiceError{obj["message"].get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace pelimo::cloud::stream
