#pragma once
// The three record files in the configuration folder: "settings.json",
// "history.json" and "usage.json". Every save writes a whole file through a
// temporary file and a rename, so a reader never sees a half-written file,
// and the saves of the whole process run one after another.
//
// A save takes only the store's own lock, never a lock of the shared state,
// so it may run while the caller holds the record's mutex: a caller that
// must keep a value another thread changes meanwhile (the live
// "hosting_active") re-reads it under the settings mutex and saves there.
#include <filesystem>

#include "app/core/history.h"
#include "app/core/settings.h"
#include "app/core/usage.h"
#include "util/error.h"

namespace pelimo::settings {

// Rescued unreadable settings files kept at most.
inline constexpr int MAX_RESCUES = 5;

class Store {
 public:
  explicit Store(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path settings_path() const { return folder_ / "settings.json"; }
  std::filesystem::path history_path() const { return folder_ / "history.json"; }
  std::filesystem::path usage_path() const { return folder_ / "usage.json"; }

  // Removes what a save cut short by a crash left behind: the store's own
  // hidden temporary files (".settings.json.<pid>.<n>.tmp" and the like)
  // whose writing process is gone. Nothing else in the folder is touched.
  void remove_debris() const;

  // The stored settings with the product-word rule and the migrations
  // applied; the defaults when there is no file. A file that cannot be read
  // is moved aside to "settings.json.unreadable" first, so that the next
  // save does not destroy it; earlier rescues move on to
  // "settings.json.unreadable.1", ".2" and so on, MAX_RESCUES in all, the
  // oldest dropped. Never fails and never writes settings.json.
  Settings settings() const;
  // Writes the record (with the product-word rule applied to the written copy only).
  Result<void> save_settings(const Settings& s) const;

  // The stored statistics; all zero when missing or unreadable.
  Usage usage() const;
  Result<void> save_usage(const Usage& u) const;

  // The stored history; empty when missing or unreadable.
  History history() const;
  Result<void> save_history(const History& items) const;

 private:
  Result<void> write_whole(const std::filesystem::path& path, const std::string& text) const;

  std::filesystem::path folder_;
};

}  // namespace pelimo::settings
