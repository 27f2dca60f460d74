// Markdown files of notes: names, texts and the two export commands, with
// HOME pointing at a temporary folder.
#include "notes/markdown.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "service_fixture.h"
#include "support/files.h"

namespace pelimo::notes {
namespace {

namespace fs = std::filesystem;

// 2025-03-03T02:30:00Z, 03:30 an hour east.
constexpr std::uint64_t START = 1'740'969'000'000;

// The id doubles as the note's time in milliseconds, from which the file name takes its date:
// START gives "2025-03-03 0330" on this fixture's clock.
Note titled(std::string title, std::uint64_t id = START) {
  Note n;
  n.id = id;
  n.title = std::move(title);
  return n;
}

// Points HOME at a temporary folder for each test, because the export commands find the documents
// folder through it. The variable belongs to the whole process, so it has to be put back
// afterwards.
class Markdown : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // The base goes first: the clock and the temporary folder used below are its own.
    ServiceFixture::SetUp();
    clock.set_offset_seconds(3600);
    // Copied into a string at once, because the setenv below may make the pointer from getenv
    // invalid.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    user_home = home.path() / "home";
    fs::create_directories(user_home / ".config");
    ::setenv("HOME", user_home.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    ServiceFixture::TearDown();
  }
  // Where exports go when no user-dirs.dirs names another documents folder.
  fs::path exports() { return user_home / "Documents" / "Pelimo Notes"; }

  fs::path user_home;

 private:
  // Empty when HOME was not set at all, in which case TearDown unsets it rather than leaving it
  // blank.
  std::optional<std::string> old_home_;
};

// Other characters are dropped, not replaced, and only the ends are trimmed: "budget / hiring?"
// loses its slash and keeps both blanks around it. Tabs and no-break spaces go too. An id too far
// in the future for a date leaves that part empty, but the blank before the title stays.
TEST_F(Markdown, FileNamesKeepLettersDigitsBlanksHyphensAndLowLines) {
  struct Case {
    Note note;
    std::string name;
  } cases[] = {
      {titled("Q3 planning: budget / hiring?"), "2025-03-03 0330 Q3 planning budget  hiring.md"},
      {titled("???"), "2025-03-03 0330 .md"},
      {titled("  Café 会議 ½ ① re-run_2 "), "2025-03-03 0330 Café 会議 ½ ① re-run_2.md"},
      {titled("a\tb\u00a0c 🙂. d'e"), "2025-03-03 0330 abc  de.md"},
      {titled("Far", 300'000'000'000'000'000ull), " Far.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_file(clock, c.note).first, c.name) << c.note.title;
}

TEST_F(Markdown, TextHasNotesMyNotesQuestionsAndTranscript) {
  Note full = titled("x");
  full.notes = "  ## Summary\nok  \n";
  full.context = {{"typed", " mine "}};
  full.asks = {{"Why?", " Because \n", 1, 0}, {" How ", "So", 2, 0}};
  // The speaker number counts only for "them": "me" with 4 is still "Me", "them" with 2 is
  // "Speaker 2", and without a number it is "Them". A single line break in a text becomes a blank
  // line.
  full.lines = {{"me", "Hi\nthere", 0, 4u}, {"them", "Yo", 1'000, 2u}, {"them", "Ok", 2'000, std::nullopt}};
  EXPECT_EQ(markdown_file(clock, full).second,
            "## Summary\nok\n\n---\n\n## My notes\n\nmine\n\n---\n\n## Questions\n\n**Q: Why?**\n\nBecause"
            "\n\n**Q:  How **\n\nSo\n\n---\n\n## Transcript\n\nMe: Hi\n\nthere\n\nSpeaker 2: Yo\n\nThem: Ok\n");

  // None of these contexts holds typed text, so "My notes" is left out. The transcript heading
  // stays even when there are no lines.
  for (const json::Value& context :
       {json::Value(nullptr), json::Value{{"typed", " \n "}}, json::Value{{"typed", 5}}, json::Value::array({"x"})}) {
    Note bare = titled("x");
    bare.context = context;
    EXPECT_EQ(markdown_file(clock, bare).second, "\n\n---\n\n## Transcript\n\n\n") << context.dump();
  }
}

TEST_F(Markdown, ExportWritesIntoTheDocumentsFolderAndRevealsTheFile) {
  pelimo::testing::write_text(user_home / ".config" / "user-dirs.dirs",
                              "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
  Note note = titled("Plan");
  note.notes = "## v1";
  put(note);
  auto first = notes_export(app, START);
  note.notes = "## v2";
  put(note);
  // The same id and title give the same file name, so the second export replaces the first file,
  // and the file is revealed both times.
  auto again = notes_export(app, START);
  ASSERT_TRUE(again.ok()) << again.error().sentence();
  const fs::path file = user_home / "Papiere" / "Pelimo Notes" / "2025-03-03 0330 Plan.md";
  EXPECT_EQ(*first, json::Ordered(file.string()));
  EXPECT_EQ(pelimo::testing::read_text(file), "## v2\n\n---\n\n## Transcript\n\n\n");
  EXPECT_EQ(shell.revealed(), (std::vector<fs::path>{file, file}));

  auto gone = notes_export(app, 9);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().sentence(), "That note is gone.");
  // A file cut off in the middle is there but unreadable, and must not be reported as gone.
  pelimo::testing::write_text(folder() / "10.json", "{\"id\":");
  auto broken = notes_export(app, 10);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().sentence(), "That note is gone.");

  ::unsetenv("HOME");
  // The note is still stored, so this failure comes from the documents folder, which cannot be
  // found without HOME.
  auto homeless = notes_export(app, START);
  ASSERT_FALSE(homeless.ok());
  EXPECT_EQ(homeless.error().sentence(), "unknown path");
}

TEST_F(Markdown, ExportAllWritesEveryReadableNoteIntoADatedFolder) {
  put(titled("One", START));
  // 60,000 ms later is 03:31, while 1,000 ms later is still 03:30, so the three notes end up under
  // three names.
  put(titled("Two", START + 60'000));
  put(titled("Two", START + 1'000));  // same minute, same name: one file, counted twice
  pelimo::testing::write_text(folder() / "7.json", "not a note");
  // This and the .bak file hold valid notes, so only their extensions keep them out of the count.
  pelimo::testing::write_text(folder() / "8.tmp", notes::file_text(titled("Tmp", 8)));
  pelimo::testing::write_text(folder() / "9.json.bak", notes::file_text(titled("Bak", 9)));

  auto answer = notes_export_all(app);
  ASSERT_TRUE(answer.ok()) << answer.error().sentence();
  // NOW is 2023-11-14T22:13:20Z.
  const fs::path dated = exports() / "All notes 2023-11-14 2313";
  EXPECT_EQ(json::compact(*answer), json::compact(json::Ordered{{"count", 3}, {"folder", dated.string()}}));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dated)) names.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"2025-03-03 0330 One.md", "2025-03-03 0330 Two.md", "2025-03-03 0331 Two.md"}));
  ASSERT_EQ(shell.opened_urls().size(), 1u);
  // Blanks are escaped as %20 while the slashes stay. user_home goes in as it is, so the temporary
  // path must not need escaping.
  EXPECT_EQ(shell.opened_urls()[0],
            "file://" + user_home.string() + "/Documents/Pelimo%20Notes/All%20notes%202023-11-14%202313");
}

TEST_F(Markdown, ExportAllOfNoNotesStillMakesTheFolder) {
  auto answer = notes_export_all(app);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ((*answer)["count"], 0);
  EXPECT_TRUE(fs::is_directory(exports() / "All notes 2023-11-14 2313"));
  EXPECT_EQ(shell.opened_urls().size(), 1u);
}

}  // namespace
}  // namespace pelimo::notes
