#pragma once
// Opens addresses and shows files through the desktop's own handlers (GIO),
// never through a shell.
#include <filesystem>
#include <string>

#include "util/error.h"

namespace pelimo::desktop {

// Opens `url` with the default handler of its scheme.
Result<void> open_url(const std::string& url);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1);
// without one, opens the folder that holds it.
Result<void> reveal_file(const std::filesystem::path& path);

}  // namespace pelimo::desktop
