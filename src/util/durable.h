#pragma once
// Writes that survive a power loss: a file's bytes are on the disk before the
// file is renamed into place, and the rename itself is on the disk before the
// write counts as done.
#include <filesystem>
#include <string_view>

namespace pelimo::durable {

// Writes all of `bytes` to `fd` and syncs the file; 0 or the errno value of
// the failure. The descriptor stays open.
int write_all_synced(int fd, std::string_view bytes);

// Syncs a folder's entries (a rename or removal in it) to the disk; failures
// are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace pelimo::durable
