#pragma once
// Where the program keeps its files. HOME is the only environment variable the
// program reads; everything else is derived from it.
#include <filesystem>
#include <optional>

namespace pelimo::desktop {

inline constexpr const char* BUNDLE_ID = "app.pelimo.desktop";

// $HOME, or nullopt when it is unset or empty.
std::optional<std::filesystem::path> home_dir();

// "<home>/.config/app.pelimo.desktop".
std::filesystem::path config_dir(const std::filesystem::path& home);

// "<home>/.config/autostart".
std::filesystem::path autostart_dir(const std::filesystem::path& home);

// The user's documents folder: XDG_DOCUMENTS_DIR of
// "<home>/.config/user-dirs.dirs" ("$HOME/..." or an absolute path), else
// "<home>/Documents".
std::filesystem::path documents_dir(const std::filesystem::path& home);

// The absolute path of the running executable.
std::optional<std::filesystem::path> current_executable();

}  // namespace pelimo::desktop
