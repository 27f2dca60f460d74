/*
 * Writes small desktop entry files into two temporary folders and checks which Name
 * desktop_entry_name finds for a window's instance and class. SetUp rebuilds the folders before
 * each test and TearDown removes them. The lookup is also given a third folder that does not
 * exist, which it must pass over.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/x11/desktop_entries.h"

namespace pelimo::x11 {
namespace {

namespace fs = std::filesystem;

class DesktopEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pelimo-entries-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    // The class differs from the file name, so only StartupWMClass leads here, and the translated
    // name must not replace the plain one.
    write("a/org.gnome.Terminal.desktop",
          "[Desktop Entry]\nName=Terminal\nName[de]=Terminal DE\nStartupWMClass=Gnome-terminal\n");
    // Found through the last part of the file name, "konsole"; the spaces around the equals sign
    // must not end up in the name.
    write("a/org.kde.konsole.desktop", "[Desktop Entry]\nName = Konsole\n");
    // The action group's StartupWMClass=x must not make this file match class "X".
    write("b/firefox-esr.desktop",
          "[Desktop Entry]\nName=Firefox ESR\n\n[Desktop Action new-window]\nName=New Window\nStartupWMClass=x\n");
    // A Name before any group header does not count.
    write("b/broken.desktop", "no group here\nName=Broken\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }
  std::vector<fs::path> folders() const { return {dir_ / "a", dir_ / "b", dir_ / "missing"}; }
  fs::path dir_;
};

TEST_F(DesktopEntries, NamesByClassFileNameOrLastPart) {
  struct Row {
    const char* instance;
    const char* cls;
    std::optional<std::string> name;
  };
  for (const Row& r : {Row{"gnome-terminal-server", "Gnome-terminal", "Terminal"},
                       Row{"konsole", "konsole", "Konsole"},
                       Row{"Navigator", "firefox-esr", "Firefox ESR"},
                       Row{"x", "X", std::nullopt},  // a Name in another group does not count
                       Row{"broken", "Broken", std::nullopt},
                       Row{"", "", std::nullopt}}) {
    EXPECT_EQ(desktop_entry_name(folders(), r.instance, r.cls), r.name) << r.cls;
  }
}

}  // namespace
}  // namespace pelimo::x11
