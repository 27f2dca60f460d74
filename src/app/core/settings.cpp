/*
 * Turns the settings record into JSON and back, and corrects loaded records. Reading starts from
 * the defaults and overlays the keys that are present; one value that does not read fails the
 * whole record. The readers do not apply the corrections: Store::settings calls keep_brand_word
 * and apply_migrations itself afterwards. Writing goes through one template that builds either the
 * ordered form for the file or the untyped form.
 */
#include "app/core/settings.h"

#include <algorithm>

#include "app/core/read_fields.h"

namespace pelimo::settings {

namespace {

using detail::take;

// A key's place here is its position when the record comes as an array, so a key put in the middle
// shifts the later values. A new setting also needs a take line in read_settings and an assignment
// in settings_json.
constexpr std::string_view kFields[] = {
    "language",      "format_level",       "vocabulary",   "snippets",       "shortcuts",
    "mic",           "sounds",             "mute_media",   "auto_learn",     "privacy",
    "history_hours", "notes_days",         "hosting_active", "meeting_detect", "display_name",
    "translate_to",  "onboarded",          "private_mode", "private_apps",   "local_model",
    "voice_commands", "style_rules",       "style_seen",   "mute_default_applied",
    "light_default_applied"};

// Folds only A to Z, so the bytes of non-ASCII letters must match exactly. The size check comes
// first because the loop indexes both strings by the length of a.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<std::vector<Snippet>> read_snippets(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<Snippet> out;
  for (const auto& item : v) {
    auto s = read_snippet(item);
    if (!s) return s.error();
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::map<std::string, std::uint32_t>> read_counts(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  std::map<std::string, std::uint32_t> out;
  for (const auto& [key, value] : v.items()) {
    auto n = json::as<std::uint32_t>(value);
    if (!n) return n.error();
    out.emplace(key, *n);
  }
  return out;
}

}  // namespace

void Settings::keep_brand_word() {
  // Erasing comes first because the test would also match the entry inserted below. A second call
  // changes nothing, so Store can apply this at load and again on the copy it saves.
  std::erase_if(vocabulary, [](const std::string& w) { return equals_ascii_nocase(w, BRAND_WORD); });
  vocabulary.insert(vocabulary.begin(), std::string(BRAND_WORD));
}

void apply_migrations(Settings& s) {
  // An unmarked record gets muting switched on even if it stored false. Once the marker is saved,
  // a later false is kept; until then every load repeats the step.
  if (!s.mute_default_applied) {
    s.mute_media = true;
    s.mute_default_applied = true;
  }
  if (!s.light_default_applied) {
    // Only "medium" is replaced. The marker is set either way, so a "medium" chosen and saved
    // afterwards survives the next load.
    if (s.format_level == "medium") s.format_level = "light";
    s.light_default_applied = true;
  }
}

Result<Snippet> read_snippet(const json::Value& v) {
  auto rec = json::Record::open(v, "Snippet", {"trigger", "text"}, json::Record::Forms::ObjectOrArray);
  if (!rec) return rec.error();
  auto trigger = rec->required<std::string>("trigger");
  if (!trigger) return trigger.error();
  auto text = rec->required<std::string>("text");
  if (!text) return text.error();
  return Snippet{std::move(*trigger), std::move(*text)};
}

Result<Settings> read_settings(const json::Value& v) {
  auto opened = json::Record::open(v, "Settings", {std::begin(kFields), std::end(kFields)},
                                   json::Record::Forms::ObjectOrArray);
  if (!opened) return opened.error();
  const json::Record& rec = *opened;
  // The defaults carry both markers as true, and take leaves a field alone when its key is
  // missing, so the markers must be cleared before the reads below.
  Settings s;
  // The markers say whether a migration has run: a record without them has not.
  s.mute_default_applied = false;
  s.light_default_applied = false;
  // The braced list runs all the reads, in key order, before the loop looks at the first result.
  // If "mic" and "sounds" are both bad, the error for "mic" is returned and the partly filled
  // record is dropped.
  for (auto r : {take(rec, "language", s.language),
                 take(rec, "format_level", s.format_level),
                 take(rec, "vocabulary", s.vocabulary),
                 take(rec, "snippets", s.snippets, read_snippets),
                 take(rec, "shortcuts", s.shortcuts, hotkey::read_bindings),
                 take(rec, "mic", s.mic),
                 take(rec, "sounds", s.sounds),
                 take(rec, "mute_media", s.mute_media),
                 take(rec, "auto_learn", s.auto_learn),
                 take(rec, "privacy", s.privacy),
                 take(rec, "history_hours", s.history_hours),
                 take(rec, "notes_days", s.notes_days),
                 take(rec, "hosting_active", s.hosting_active),
                 take(rec, "meeting_detect", s.meeting_detect),
                 take(rec, "display_name", s.display_name),
                 take(rec, "translate_to", s.translate_to),
                 take(rec, "onboarded", s.onboarded),
                 take(rec, "private_mode", s.private_mode),
                 take(rec, "private_apps", s.private_apps),
                 take(rec, "local_model", s.local_model),
                 take(rec, "voice_commands", s.voice_commands),
                 take(rec, "style_rules", s.style_rules, style::read_rules),
                 take(rec, "style_seen", s.style_seen, read_counts),
                 take(rec, "mute_default_applied", s.mute_default_applied),
                 take(rec, "light_default_applied", s.light_default_applied)}) {
    if (!r) return r.error();
  }
  return s;
}

Result<Settings> read_settings_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return v.error();
  return read_settings(*v);
}

namespace {

// The file form and the untyped form hold the same members; only the JSON
// type differs (declared key order or ascending key order).
template <class J>
J snippet_json(const Snippet& s) {
  J o;
  o["trigger"] = s.trigger;
  o["text"] = s.text;
  return o;
}

template <class J>
J rule_json(const style::Rule& r) {
  J o;
  o["category"] = r.category;
  o["kind"] = r.kind;
  o["from"] = r.from;
  o["to"] = r.to;
  return o;
}

// The shortcuts arrive already converted because hotkey has a separate function for each JSON
// type, and only the caller knows which one fits J.
template <class J>
J settings_json(const Settings& s, J shortcuts) {
  J o;
  o["language"] = s.language;
  o["format_level"] = s.format_level;
  o["vocabulary"] = s.vocabulary;
  // Set before the loop so that an empty list is still written as an array; otherwise the key
  // would be absent. "style_rules" and "style_seen" below follow the same rule.
  o["snippets"] = J::array();
  for (const auto& sn : s.snippets) o["snippets"].push_back(snippet_json<J>(sn));
  o["shortcuts"] = std::move(shortcuts);
  o["mic"] = s.mic;
  o["sounds"] = s.sounds;
  o["mute_media"] = s.mute_media;
  o["auto_learn"] = s.auto_learn;
  o["privacy"] = s.privacy;
  o["history_hours"] = s.history_hours;
  o["notes_days"] = s.notes_days;
  o["hosting_active"] = s.hosting_active;
  o["meeting_detect"] = s.meeting_detect;
  o["display_name"] = s.display_name;
  o["translate_to"] = s.translate_to;
  o["onboarded"] = s.onboarded;
  o["private_mode"] = s.private_mode;
  o["private_apps"] = s.private_apps;
  o["local_model"] = s.local_model;
  o["voice_commands"] = s.voice_commands;
  o["style_rules"] = J::array();
  for (const auto& r : s.style_rules) o["style_rules"].push_back(rule_json<J>(r));
  o["style_seen"] = J::object();
  for (const auto& [k, n] : s.style_seen) o["style_seen"][k] = n;
  o["mute_default_applied"] = s.mute_default_applied;
  o["light_default_applied"] = s.light_default_applied;
  return o;
}

}  // namespace

json::Ordered to_json(const Snippet& s) { return snippet_json<json::Ordered>(s); }
json::Value to_value(const Snippet& s) { return snippet_json<json::Value>(s); }

json::Ordered to_json(const Settings& s) { return settings_json<json::Ordered>(s, hotkey::to_json(s.shortcuts)); }
json::Value to_value(const Settings& s) { return settings_json<json::Value>(s, hotkey::to_value(s.shortcuts)); }

// Uses the ordered form because the untyped one would sort the keys.
std::string to_file_text(const Settings& s) { return json::pretty(to_json(s)); }

}  // namespace pelimo::settings
