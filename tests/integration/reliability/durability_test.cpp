// kill -9 at random moments while the stored files are being saved: every
// file that exists reads whole, a file once written never goes missing, and
// every rescued settings file stays (the five newest).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/history.h"
#include "app/core/settings.h"
#include "app/core/usage.h"
#include "notes/note.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

pid_t start_saving(const fs::path& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(PELIMO_SAVE_LOOP, PELIMO_SAVE_LOOP, folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits (at most 10 s) until the child runs `program`: its exec is done.
bool running(pid_t pid, const char* program) {
  const auto proc_exe = fs::path("/proc") / std::to_string(pid) / "exe";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::equivalent(fs::read_symlink(proc_exe, ec), program, ec)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

template <class T>
bool reads(const fs::path& path, Result<T> (*reader)(const json::Value&)) {
  auto v = json::parse(read_text(path));
  return v.ok() && reader(*v).ok();
}

TEST(Durability, KillNineDuringSavesLeavesEveryFileWholeAndEveryRescue) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  const auto seed = static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_us(0, 40'000);

  const fs::path note = folder / "notes" / "1700000000000.json";
  const std::vector<std::pair<fs::path, std::function<bool(const fs::path&)>>> records = {
      {folder / "history.json", [](const fs::path& p) { return reads(p, settings::read_history); }},
      {folder / "usage.json", [](const fs::path& p) { return reads(p, settings::read_usage); }},
      {note, [](const fs::path& p) { return notes::read_note_text(read_text(p)).ok(); }},
  };
  std::vector<bool> seen(records.size(), false);
  std::vector<std::string> broken;  // unreadable settings texts, oldest first
  int rescued_at_once = 0;          // rounds that wrote a broken file and saw it rescued

  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A new unreadable file only once the last one was rescued: writing over
    // it would lose it by the test's own hand.
    const bool breaks = round % 3 == 0 && (broken.empty() || read_text(folder / "settings.json") != broken.back());
    if (breaks) {
      broken.push_back("broken settings " + std::to_string(round));
      testing::write_text(folder / "settings.json", broken.back());
    }
    const pid_t pid = start_saving(folder);
    ASSERT_GT(pid, 0);
    // The moment counts from the child's start, however long a busy machine
    // takes to start it.
    ASSERT_TRUE(running(pid, PELIMO_SAVE_LOOP));
    std::this_thread::sleep_for(std::chrono::microseconds(moment_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself: " << status;

    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& [path, whole] = records[i];
      if (fs::exists(path)) {
        seen[i] = true;
        EXPECT_TRUE(whole(path)) << path << ":\n" << read_text(path).substr(0, 200);
      } else {
        EXPECT_FALSE(seen[i]) << path << " went missing";
      }
    }
    if (fs::exists(folder / "settings.json")) {
      const std::string text = read_text(folder / "settings.json");
      const bool pending_rescue = !broken.empty() && text == broken.back();
      EXPECT_TRUE(pending_rescue || settings::read_settings_text(text).ok()) << text.substr(0, 200);
    }
    if (breaks && read_text(folder / "settings.json") != broken.back()) ++rescued_at_once;
    // The five newest unreadable files are all kept somewhere.
    std::vector<std::string> kept;
    for (const char* name : {"settings.json", "settings.json.unreadable", "settings.json.unreadable.1",
                             "settings.json.unreadable.2", "settings.json.unreadable.3", "settings.json.unreadable.4"})
      if (fs::exists(folder / name)) kept.push_back(read_text(folder / name));
    for (std::size_t i = broken.size() > 5 ? broken.size() - 5 : 0; i < broken.size(); ++i)
      EXPECT_TRUE(std::find(kept.begin(), kept.end(), broken[i]) != kept.end()) << broken[i] << " was lost";
    if (::testing::Test::HasFailure()) break;
  }
  // The kills were not all too early for the child to do anything.
  EXPECT_GT(rescued_at_once, 3);
}

}  // namespace
}  // namespace pelimo
