/*
 * Checks that the autostart entry is written, recognised, pointed at another program and removed,
 * and that program paths are quoted for its Exec line. The home folder is passed in as an
 * argument, so the tests work in a temporary one.
 */
#include "platform/desktop/autostart.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop/folders.h"
#include "support/files.h"

namespace pelimo::desktop {
namespace {

namespace fs = std::filesystem;

struct TempHome {
  fs::path dir;
  TempHome() {
    // mkdtemp() overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pelimo-home-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempHome() { fs::remove_all(dir); }
};

TEST(Folders, ConfigAndAutostartLiveUnderHomeConfig) {
  EXPECT_EQ(config_dir("/home/a"), fs::path("/home/a/.config/app.pelimo.desktop"));
  EXPECT_EQ(autostart_dir("/home/a"), fs::path("/home/a/.config/autostart"));
}

TEST(Autostart, EnableWritesEntryThatStartsInBackgroundAndDisableRemovesIt) {
  TempHome home;
  Autostart a(home.dir, "/opt/pelimo/bin/pelimo");
  EXPECT_FALSE(a.is_registered());
  ASSERT_TRUE(a.enable().ok());
  EXPECT_EQ(a.entry_path(), home.dir / ".config/autostart/app.pelimo.desktop");
  const std::string text = testing::read_text(a.entry_path());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nExec=\"/opt/pelimo/bin/pelimo\" --background\n"), std::string::npos) << text;
  EXPECT_TRUE(a.is_registered());
  // An entry written by a copy elsewhere still counts; registering again points it here.
  Autostart moved(home.dir, "/usr/bin/pelimo");
  EXPECT_TRUE(moved.is_registered());
  ASSERT_TRUE(moved.enable().ok());
  EXPECT_NE(testing::read_text(a.entry_path()).find("\nExec=\"/usr/bin/pelimo\" --background\n"), std::string::npos);
  // A file without an Exec line is not a registration.
  std::ofstream(a.entry_path()) << "[Desktop Entry]\n";
  // The temporary stream above truncated the file and closed at the end of its statement, so this
  // reads the header alone.
  EXPECT_FALSE(a.is_registered());
  ASSERT_TRUE(a.disable().ok());
  EXPECT_FALSE(fs::exists(a.entry_path()));
  EXPECT_TRUE(a.disable().ok());  // already gone
}

TEST(Autostart, EnableFailsWhenTheFolderCannotBeMade) {
  TempHome home;
  // A plain file named .config blocks the creation of .config/autostart, even for root, which
  // permission bits would not stop.
  std::ofstream(home.dir / ".config") << "a file where the folder should be";
  EXPECT_FALSE(Autostart(home.dir, "/x/pelimo").enable().ok());
}

// Two escapings stack up. Quoting puts a backslash before a dollar sign, backtick, quote or
// backslash, and the entry's string format then doubles each backslash: $HOME ends up with two in
// front, and a single backslash becomes four. A percent sign is doubled because Exec uses it for
// field codes.
TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/usr/bin/pelimo", R"("/usr/bin/pelimo")"},
      {"/home/a b/pelimo", R"("/home/a b/pelimo")"},
      {"/x/100%/p", R"("/x/100%%/p")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
      {"/x/q\"u", R"("/x/q\\"u")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_arg(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pelimo::desktop
