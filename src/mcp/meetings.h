#pragma once
// The stored notes as the MCP tools see them: which notes count as meetings,
// how one is summarised, searched, bounded by dates and shown.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "notes/note.h"
#include "util/json.h"

namespace pelimo::mcp {

// The readable notes of the folder that have a transcript or written notes,
// newest first (equal ids in the folder's order).
std::vector<notes::Note> load_all(const std::filesystem::path& folder);

// {"attendees", "date", "id" (decimal text), "kind", "minutes" (float), "title"}.
json::Value summary(const notes::Note& note);

// Nothing when some word is missing from the note's searchable text; else up
// to three excerpts holding the first word. `words` are lower-cased, non-empty.
std::optional<std::vector<std::string>> matches(const notes::Note& note, const std::vector<std::string>& words);

// Whether the note starts within the "since" and "until" arguments that are dates.
bool in_range(const notes::Note& note, const json::Value& args);

// One "[MM:SS] Speaker: text" line per transcript line.
std::string transcript(const std::vector<notes::Line>& lines);

// The bullets under the written notes' level-two headings about next steps.
std::vector<std::string> action_items(const notes::Note& note);

// The date argument `key` when it is a text holding a date.
std::optional<std::int64_t> date_arg(const json::Value& args, const char* key);

}  // namespace pelimo::mcp
