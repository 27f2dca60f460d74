#pragma once
// The note reader for the common case: fields read straight from the text,
// without building a JSON value of the whole file first.
#include <optional>
#include <string_view>

#include "notes/note.h"

namespace pelimo::notes {

// The note the text holds when it is one that read_note_text accepts and
// this reader is certain of; nothing otherwise (a refusal, or a case it
// leaves to read_note_text, which then answers with its message).
std::optional<Note> read_note_quick(std::string_view text);

}  // namespace pelimo::notes
