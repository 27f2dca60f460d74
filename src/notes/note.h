#pragma once
// The note record: one meeting, thinking-out-loud recording or imported
// recording, with its transcript lines and the questions asked about it.
// Records are written with their keys in declaration order; the free-form
// values ("template", "context", "share") keep the sorted key order of any
// untyped JSON value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::notes {

// One transcript line.
struct Line {
  std::string who;   // "me" (microphone) or "them" (system audio, imported voices)
  std::string text;
  std::uint64_t at = 0;  // milliseconds from the start of the recording
  std::optional<std::uint32_t> speaker;  // the service's speaker number

  bool operator==(const Line&) const = default;
};

// One question about a note and its answer.
struct Ask {
  std::string q;
  std::string a;
  std::uint64_t at = 0;  // Unix milliseconds when the answer arrived
  double cost = 0;       // dollars

  bool operator==(const Ask&) const = default;
};

struct Note {
  std::uint64_t id = 0;  // Unix milliseconds when recording or import began; names the file
  std::string kind;      // "meeting", "thinking" or "upload"
  std::string title;
  json::Value template_;  // the chosen template as the pages gave it ({"id","name","prompt"})
  std::uint64_t seconds = 0;
  std::vector<Line> lines;
  std::string notes;  // the written notes, Markdown
  std::optional<std::string> permit;
  double cost = 0;
  json::Value context;  // {"attendees","typed","event"} after a live session, {"file"} after an import
  bool keep = false;
  std::vector<Ask> asks;
  std::uint64_t updated = 0;  // Unix milliseconds of the last commit; 0 when only ever saved
  json::Value share;          // null or {"id","link","transcript"}

  bool operator==(const Note&) const = default;
};

json::Ordered to_json(const Line& line);
json::Ordered to_json(const Ask& ask);
json::Ordered to_json(const Note& note);

// Readers. Unknown keys are ignored; every key of Note and Ask may be missing;
// a Line needs "who", "text" and "at". Messages come from the JSON reader.
Result<Line> read_line(const json::Value& v);
Result<Ask> read_ask(const json::Value& v);
Result<Note> read_note(const json::Value& v);
// Parses the text strictly (duplicate keys, trailing text) and reads the note.
Result<Note> read_note_text(std::string_view text);

// The note file's text: two-space indentation, no line feed at the end.
std::string file_text(const Note& note);

// The entry for the notes list: "id", "keep", "kind", "seconds", "template"
// (the template's "name", or null) and "title".
json::Value note_summary(const Note& note);

}  // namespace pelimo::notes
