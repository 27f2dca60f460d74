#pragma once
// The name a user knows an application by: the Name of its desktop entry,
// found through the window's WM_CLASS.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelimo::x11 {

// The folders of desktop entries, most personal first, under HOME.
std::vector<std::filesystem::path> application_folders();

// The Name of the desktop entry that belongs to a window of class
// `res_class` and instance `res_name`: an entry whose StartupWMClass equals
// the class or the instance, else one whose file name (without ".desktop",
// or its last dot-separated part) equals either, compared without regard to
// ASCII case. nullopt when none does.
std::optional<std::string> desktop_entry_name(const std::vector<std::filesystem::path>& folders,
                                              const std::string& res_name, const std::string& res_class);

}  // namespace pelimo::x11
