// Saves the stored files over and over as the program does, until killed:
// the child of the durability test. It starts as the program starts, by
// loading the settings (which rescues an unreadable file), then saves the
// settings, the history, the usage and a note in turn, each a little
// different from the last.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/core/store.h"
#include "notes/folder.h"

int main(int argc, char** argv) {
  using namespace pelimo;
  if (argc != 2) return 2;
  const std::filesystem::path folder = argv[1];
  settings::Store store(folder);
  settings::Settings s = store.settings();
  const auto notes = folder / "notes";
  std::filesystem::create_directories(notes);
  for (std::uint64_t round = 1;; ++round) {
    s.vocabulary.push_back("word " + std::to_string(round));
    if (s.vocabulary.size() > 50) s.vocabulary.erase(s.vocabulary.begin() + 1);
    (void)store.save_settings(s);

    settings::History history;
    for (std::uint64_t i = 0; i < round % 40; ++i)
      history.push_back({round * 100 + i, "app", std::string(200, 'h'), "", "", i, 0.25});
    (void)store.save_history(history);

    settings::Usage usage;
    usage.record("2026-12-17", "dictation", round, 1.5, 9, false);
    (void)store.save_usage(usage);

    notes::Note note;
    note.id = 1'700'000'000'000;
    note.title = "round " + std::to_string(round);
    note.lines.assign(round % 30, notes::Line{"me", std::string(300, 'l'), round, std::nullopt});
    (void)notes::save_to(notes, note);
  }
}
