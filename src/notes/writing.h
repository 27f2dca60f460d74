#pragma once
// Written notes and questions: the transcript as the service reads it,
// `write` (the service writes a note's notes, which are then committed), and
// the pages' commands notes_ask and notes_rewrite.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "notes/note.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::notes {

// "[mm:ss] Label: text" per run of lines by the same speaker, joined by line feeds.
std::string writer_transcript(const std::vector<Line>& lines);

// The "context" of the write request for this note; `date` is its long local
// date, empty for an imported recording or an id without a calendar date.
json::Value writer_context(const Note& note, std::string date, const std::string& me,
                           const std::vector<std::string>& vocabulary);

// Has the service write the notes from `template_` and commits the note. On
// failure the note is unchanged, unless only the commit failed.
boost::asio::awaitable<Result<void>> write(app::App& app, Note& note, json::Value template_);

boost::asio::awaitable<app::Answer> notes_ask(app::App& app, std::uint64_t id, std::string question);
boost::asio::awaitable<app::Answer> notes_rewrite(app::App& app, std::uint64_t id, json::Value template_);

void register_writing_commands(app::CommandRegistry& registry);

}  // namespace pelimo::notes
