#pragma once
// The user's settings record: 25 keys in the order they are written to
// "settings.json". The record checks no value; what a value means is the
// business of its reader.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/bindings.h"
#include "text/rule.h"
#include "text/snippets.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::settings {

// The product word, kept first in the vocabulary so that spoken instructions
// that begin with it are transcribed right.
inline constexpr std::string_view BRAND_WORD = "Pelimo";

// A spoken trigger and the text it stands for; the dictation's text rules match them.
using Snippet = pipeline::Snippet;

struct Settings {
  std::string language = "en";
  std::string format_level = "light";
  std::vector<std::string> vocabulary;
  std::vector<Snippet> snippets;
  hotkey::Bindings shortcuts;
  std::string mic;
  bool sounds = true;
  bool mute_media = true;
  bool auto_learn = true;
  bool privacy = false;
  std::uint32_t history_hours = 24;
  std::uint32_t notes_days = 90;
  bool hosting_active = false;
  bool meeting_detect = true;
  std::string display_name;
  std::string translate_to;
  bool onboarded = false;
  std::string private_mode = "off";
  std::vector<std::string> private_apps;
  std::string local_model = "base";
  bool voice_commands = true;
  std::vector<style::Rule> style_rules;
  std::map<std::string, std::uint32_t> style_seen;  // byte-wise key order
  bool mute_default_applied = true;   // the "mute_media" migration has run
  bool light_default_applied = true;  // the "format_level" migration has run

  // The record of defaults (`default` is a keyword here).
  static Settings defaults() { return {}; }
  // A complete, independent copy.
  Settings clone() const { return *this; }
  // Puts the product word first in "vocabulary" and drops every other entry
  // equal to it without regard to ASCII case.
  void keep_brand_word();

  bool operator==(const Settings&) const = default;
};

// The one-time corrections of an old record, applied at load.
void apply_migrations(Settings& s);

// Readers: an object or an array of values in key order. Unknown keys are
// skipped; missing keys take their defaults, except the two migration
// markers, which read as false.
Result<Settings> read_settings(const json::Value& v);
// The text form also refuses duplicate keys and trailing text.
Result<Settings> read_settings_text(std::string_view text);

// The file form: keys in declared order, two-space indentation, no final line feed.
json::Ordered to_json(const Settings& s);
std::string to_file_text(const Settings& s);
// The untyped form (keys of every object ascending), as the pages see it.
json::Value to_value(const Settings& s);

Result<Snippet> read_snippet(const json::Value& v);
json::Ordered to_json(const Snippet& s);
json::Value to_value(const Snippet& s);

}  // namespace pelimo::settings
