/*
 * Describes the tools to the client and runs them. call_tool loads the notes, picks a handler by
 * name and passes it the list, which is ordered newest first; the handler reads its arguments
 * through the small helpers, filters with the functions of meetings.h and wraps its data in
 * text_result or a refusal in error_result. The helpers treat an argument of the wrong type like a
 * missing one, so bad input leads to a default or a refusal sentence rather than an exception.
 * Only list_action_items needs the clock, for its default time window.
 */
#include "mcp/tools.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "mcp/meetings.h"
#include "mcp/text.h"
#include "notes/folder.h"
#include "util/parallel.h"

namespace pelimo::mcp {

namespace {

// Counted in characters, not bytes; the marker that get_meeting appends comes on top.
constexpr std::size_t TRANSCRIPT_CHARS = 120'000;
constexpr std::int64_t ACTION_ITEM_DAYS_MS = 14 * 86'400'000LL;
// search_meetings' threads: at most this many, one for each so many notes.
constexpr std::size_t MAX_MATCH_THREADS = 4;
constexpr std::size_t NOTES_PER_MATCH_THREAD = 64;

constexpr const char* SINCE = "Only meetings on or after this date (YYYY-MM-DD).";
constexpr const char* UNTIL = "Only meetings on or before this date (YYYY-MM-DD).";

json::Value property(const char* type, const char* description) {
  return {{"description", description}, {"type", type}};
}

json::Value tool(const char* name, const char* title, const char* description, json::Value properties,
                 const char* required = nullptr) {
  json::Value schema = {{"properties", std::move(properties)}, {"type", "object"}};
  // `required` holds a single name, but JSON Schema wants a list there, hence the explicit array.
  if (required) schema["required"] = json::Value::array({required});
  return {{"annotations", {{"readOnlyHint", true}}},
          {"description", description},
          {"inputSchema", std::move(schema)},
          {"name", name},
          {"title", title}};
}

// The pointer leads into `args` and is valid only as long as that value lives. A JSON null is
// found like any other value, so callers still check the type.
const json::Value* arg(const json::Value& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A non-negative JSON integer, 0 counted as 1 and capped at `most`; else `fallback`.
std::size_t limit(const json::Value& args, std::size_t fallback, std::size_t most) {
  const json::Value* v = arg(args, "limit");
  if (!v) return fallback;
  std::uint64_t n;
  // The parser stores non-negative integers as unsigned; the signed branch covers values built in
  // code. A fraction, even 5.0, and a negative number take the fallback.
  if (v->is_number_unsigned()) {
    n = v->get<std::uint64_t>();
  } else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  } else {
    return fallback;
  }
  // With `most` at 50, 500 becomes 50 and 0 becomes 1.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, most));
}

// A missing, non-text or blank query gives no words. search_meetings refuses that, while
// list_action_items takes it as "no filter".
std::vector<std::string> query_words(const json::Value& args) {
  const json::Value* q = arg(args, "query");
  return q && q->is_string() ? text::words(q->get_ref<const std::string&>()) : std::vector<std::string>{};
}

// Takes the decimal text that summary hands out as well as a plain integer. A number beyond 64
// bits is parsed as a double and so gives no id.
std::optional<std::uint64_t> meeting_id(const json::Value& args) {
  const json::Value* v = arg(args, "id");
  if (!v) return std::nullopt;
  if (v->is_string()) return notes::parse_id(v->get_ref<const std::string&>());
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

json::Value search_meetings(const std::vector<notes::Note>& notes, const json::Value& args) {
  const auto words = query_words(args);
  // This check must stay ahead of the matching, because matches reads the first word
  // unconditionally.
  if (words.empty()) return error_result("Give some words to search for.");
  const std::size_t most = limit(args, 10, 50);
  // Lower-casing every note's text is most of the work: the notes are
  // matched by a few threads at once, then taken newest first.
  std::vector<std::optional<std::vector<std::string>>> found(notes.size());
  parallel::for_each_index(notes.size(), NOTES_PER_MATCH_THREAD, MAX_MATCH_THREADS, [&](std::size_t i) {
    if (in_range(notes[i], args)) found[i] = matches(notes[i], words);
  });
  auto hits = json::Value::array();
  // Walking the slots in note order keeps the newest first, whichever thread finished earlier. The
  // limit applies only here; the matching has already covered all notes.
  for (std::size_t i = 0; i < notes.size() && hits.size() < most; ++i) {
    if (!found[i]) continue;
    json::Value hit = mcp::summary(notes[i]);
    hit["excerpts"] = std::move(*found[i]);
    hits.push_back(std::move(hit));
  }
  return text_result({{"meetings", std::move(hits)}});
}

json::Value list_meetings(const std::vector<notes::Note>& notes, const json::Value& args) {
  const std::size_t most = limit(args, 20, 100);
  auto list = json::Value::array();
  for (const auto& note : notes) {
    // The limit counts meetings listed, not notes looked at, so notes outside the dates use up no
    // places.
    if (list.size() >= most) break;
    if (in_range(note, args)) list.push_back(mcp::summary(note));
  }
  return text_result({{"meetings", std::move(list)}});
}

json::Value get_meeting(const std::vector<notes::Note>& notes, const json::Value& args) {
  const auto id = meeting_id(args);
  if (!id) return error_result("Give the meeting id.");
  // If two notes share an id, the first in list order is returned.
  auto found = std::find_if(notes.begin(), notes.end(), [&](const notes::Note& n) { return n.id == *id; });
  if (found == notes.end()) return error_result("No meeting with that id on this PC.");
  const notes::Note& note = *found;

  json::Value detail = mcp::summary(note);
  // end() stands for both "context is no object" and "no such key", so the next line needs just
  // one test for the two.
  const auto typed = note.context.is_object() ? note.context.find("typed") : note.context.end();
  detail["my_notes"] = typed != note.context.end() && typed->is_string() ? typed->get<std::string>() : "";
  detail["notes"] = note.notes;
  auto questions = json::Value::array();
  for (const auto& ask : note.asks) questions.push_back({{"answer", ask.a}, {"question", ask.q}});
  detail["questions"] = std::move(questions);
  // Only a JSON true asks for the transcript; the text "true" or the number 1 does not.
  if (const json::Value* inc = arg(args, "include_transcript"); inc && inc->is_boolean() && inc->get<bool>()) {
    std::string full = transcript(note.lines);
    if (text::char_count(full) > TRANSCRIPT_CHARS) {
      // The beginning is kept and the end is cut off; the marker tells the reader that text is
      // missing.
      full = std::string(text::take_chars(full, TRANSCRIPT_CHARS)) + "\n[transcript shortened]";
    }
    detail["transcript"] = std::move(full);
  }
  return text_result(detail);
}

json::Value list_action_items(const std::vector<notes::Note>& notes, const json::Value& args, const Clock& clock) {
  const std::int64_t now = std::max<std::int64_t>(clock.unix_ms(), 0);
  // At 1,700,000,000,000 the window starts at 1,698,790,400,000. Clamping to 0 keeps it from
  // starting before 1970 when the clock is set very low.
  std::int64_t since = std::max<std::int64_t>(now - ACTION_ITEM_DAYS_MS, 0);
  // A given date replaces the window and may reach further back than 14 days.
  if (auto given = date_arg(args, "since")) since = *given;
  const auto words = query_words(args);

  auto items = json::Value::array();
  for (const auto& note : notes) {
    // The id is unsigned and `since` may be negative for a date before 1970. Compared directly,
    // `since` would turn into a huge unsigned number and drop nearly every note.
    if (static_cast<__int128>(note.id) < since) continue;
    // The query selects meetings, not items: a meeting that matches contributes all its items,
    // even those without the words. The excerpts are not used.
    if (!words.empty() && !matches(note, words)) continue;
    const json::Value s = mcp::summary(note);
    for (auto& item : action_items(note)) {
      items.push_back({{"date", s["date"]}, {"id", s["id"]}, {"item", std::move(item)}, {"meeting", note.title}});
    }
  }
  return text_result({{"action_items", std::move(items)}});
}

}  // namespace

// The names must equal those compared in call_tool. The defaults and caps quoted in the
// descriptions are repeated by hand from the handlers, so a change to a limit or to the 14 days
// has to be made in both places.
json::Value tools() {
  return json::Value::array({
      tool("search_meetings", "Search meetings",
           "Find meetings by words in their title, attendees, notes, the user's own notes or transcript (all "
           "words must match). Use for a company, person, topic or deal. Returns matching meetings with short "
           "excerpts; use get_meeting for the full notes.",
           {{"limit", property("integer", "Most results to return (default 10, at most 50).")},
            {"query", property("string", "Words to look for, e.g. \"Acme security review\".")},
            {"since", property("string", SINCE)},
            {"until", property("string", UNTIL)}},
           "query"),
      tool("list_meetings", "List meetings",
           "List recent meetings (newest first) with title, date, length and attendees.",
           {{"limit", property("integer", "Most results (default 20, at most 100).")},
            {"since", property("string", SINCE)},
            {"until", property("string", UNTIL)}}),
      tool("get_meeting", "Get a meeting",
           "One meeting's notes (Markdown), attendees, the user's own notes, questions already asked about it, "
           "and optionally the full timestamped transcript (\"Me\" is the user; \"Speaker N\" are other people).",
           {{"id", property("string", "The meeting id from search_meetings or list_meetings.")},
            {"include_transcript", property("boolean", "Include the full transcript (long). Default false.")}},
           "id"),
      tool("list_action_items", "List action items",
           "Next steps and action items from meeting notes, with the meeting each came from. Good for \"what do "
           "I owe people this week?\"",
           {{"query", property("string", "Only meetings matching these words (e.g. a company).")},
            {"since", property("string",
                               "Only meetings on or after this date (YYYY-MM-DD). Default: the last 14 days.")}}),
  });
}

json::Value call_tool(std::string_view name, const json::Value& args, const std::filesystem::path& folder,
                      const Clock& clock) {
  // Read from the folder on each call, so notes saved or removed since the last call are taken
  // into account.
  const auto notes = load_all(folder);
  if (name == "search_meetings") return search_meetings(notes, args);
  if (name == "list_meetings") return list_meetings(notes, args);
  if (name == "get_meeting") return get_meeting(notes, args);
  if (name == "list_action_items") return list_action_items(notes, args, clock);
  // An unknown name becomes an ordinary tool result with an error mark, not a JSON-RPC error.
  return error_result("Unknown tool.");
}

// The same data goes out twice: as text for clients that read only "content", and as a value for
// those that can use it directly.
json::Value text_result(const json::Value& data) {
  return {{"content", json::Value::array({{{"text", json::pretty(data)}, {"type", "text"}}})},
          {"structuredContent", data}};
}

json::Value error_result(std::string_view sentence) {
  return {{"content", json::Value::array({{{"text", std::string(sentence)}, {"type", "text"}}})},
          {"isError", true}};
}

}  // namespace pelimo::mcp
