#pragma once
// The notes folder as a database: one "<id>.json" file per note, written
// through "<id>.tmp" and a rename so that a reader sees the old note or the
// new one, never half a file. No index, no cache; every call reads afresh.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.h"
#include "util/error.h"

namespace pelimo::notes {

inline constexpr std::string_view NOTE_GONE = "That note is gone.";
inline constexpr std::uint64_t DAY_MS = 86'400'000;

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view bytes);

// The largest file that is read; anything larger is unreadable.
inline constexpr std::uint64_t MAX_FILE_BYTES = 64ull << 20;
// Failed reads of a folder listing in a row after which it ends.
inline constexpr int MAX_LISTING_FAILURES = 8;

// The whole content of a file when it is a regular file of at most
// MAX_FILE_BYTES (a link to one is followed) and holds UTF-8 text; nothing
// else is opened, so a FIFO or a device never blocks or floods the reader.
// On failure `error`, when given, receives the errno value (EISDIR for a
// folder, EINVAL for another kind of file, EFBIG for one too large, EILSEQ
// for text that is not UTF-8).
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, int* error = nullptr);

// The names in a folder ("." and ".." left out), in the folder's order, or
// nothing when it cannot be opened. Entries whose reading fails are passed
// over and the listing goes on.
std::optional<std::vector<std::string>> list_folder(const std::filesystem::path& folder);

// Writes `bytes` over the file at `path`, creating it with `mode`, and syncs
// it to the disk.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);
// Writes `bytes` to `tmp`, then renames it over `target` and syncs the
// folder, so that a reader sees the old content or the new one whole, also
// after a power loss. A failure answers the operating system's text and
// leaves `target` untouched.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp,
                          std::string_view bytes, unsigned mode = 0644);

// The note stored under `id`: NOTE_GONE when its file cannot be read, the
// reader's message when the text is not a note.
Result<Note> load_from(const std::filesystem::path& folder, std::uint64_t id);

// Writes the note as "<id>.tmp", then renames it over "<id>.json". A failure
// answers the operating system's text and leaves the old file untouched.
Result<void> save_to(const std::filesystem::path& folder, const Note& note);

// Every readable note among the folder's ".json" files, largest id first;
// files with equal ids keep the folder's order. A missing or unlistable
// folder gives none, unreadable files are left out.
std::vector<Note> read_all(const std::filesystem::path& folder);

// The id a file name's stem stands for: decimal digits, optionally after one
// "+", within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_id(std::string_view stem);

// Removes every "<id>.json" whose id lies strictly before now - max(days, 1)
// days, unless the file holds a readable note with the keep mark. Files that
// cannot be read or parsed go too. `removed` is called after each removal
// that succeeded; everything else passes in silence.
void prune_folder(const std::filesystem::path& folder, std::uint32_t days, std::uint64_t now_ms,
                  const std::function<void()>& removed);

}  // namespace pelimo::notes
