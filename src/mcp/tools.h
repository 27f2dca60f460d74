#pragma once
// The four read-only tools over the stored notes, and their results.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json.h"

namespace pelimo::mcp {

// The descriptors of search_meetings, list_meetings, get_meeting and
// list_action_items, in that order.
json::Value tools();

// Runs one tool against the notes in `folder`. Always a tool result: a text
// result with the data, or an error result with a refusal sentence.
json::Value call_tool(std::string_view name, const json::Value& args, const std::filesystem::path& folder,
                      const Clock& clock);

// The data value as {"content": [{"type": "text", "text": <pretty JSON>}], "structuredContent": data}.
json::Value text_result(const json::Value& data);
// A refusal as {"content": [{"type": "text", "text": sentence}], "isError": true}.
json::Value error_result(std::string_view sentence);

}  // namespace pelimo::mcp
