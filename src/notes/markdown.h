#pragma once
// Notes as Markdown files in the user's documents folder, under
// "Pelimo Notes": one note at a time (notes_export) or every stored note
// into a dated folder of its own (notes_export_all).
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "notes/note.h"
#include "util/clock.h"
#include "util/error.h"

namespace pelimo::notes {

// "Me: ...", "Speaker 2: ..." or "Them: ..." per line, joined by line feeds.
std::string transcript_text(const std::vector<Line>& lines);

// The file name ("<local start> <title letters and digits>.md") and the text.
std::pair<std::string, std::string> markdown_file(const Clock& clock, const Note& note);

// "<documents>/Pelimo Notes", created with its parents.
Result<std::filesystem::path> export_folder(app::App& app);

app::Answer notes_export(app::App& app, std::uint64_t id);
app::Answer notes_export_all(app::App& app);

void register_export_commands(app::CommandRegistry& registry);

}  // namespace pelimo::notes
