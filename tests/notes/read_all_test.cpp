// A folder large enough to be read by several threads reads as a single
// reader would read it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/test_files.h"
#include "notes/folder.h"

namespace pelimo::notes {
namespace {

TEST(NoteFolderMany, ReadsEveryNoteNewestFirstWithEqualIdsInFolderOrder) {
  testing::TempDir dir;
  std::vector<std::uint64_t> expected;
  for (std::uint64_t id = 1; id <= 600; ++id) {
    Note n;
    n.id = id;
    n.title = "note " + std::to_string(id);
    n.lines.push_back({"me", "said " + std::to_string(id), id, std::nullopt});
    testing::write_text(dir / (std::to_string(id) + ".json"), file_text(n));
    if (id % 100 != 0) expected.push_back(id);
  }
  // Every hundredth file is not a note; two more files hold note 7 again.
  for (std::uint64_t id = 100; id <= 600; id += 100) testing::write_text(dir / (std::to_string(id) + ".json"), "{]");
  Note twin;
  twin.id = 7;
  testing::write_text(dir / "copy-a.json", file_text(twin));
  testing::write_text(dir / "copy-b.json", file_text(twin));

  const auto notes = read_all(dir.path());
  std::vector<std::uint64_t> ids;
  for (const auto& n : notes) ids.push_back(n.id);
  std::sort(expected.rbegin(), expected.rend());
  expected.insert(std::find(expected.begin(), expected.end(), 7), 2, 7);
  EXPECT_EQ(ids, expected);
  for (const auto& n : notes) {
    if (n.title.empty()) continue;  // the twins
    EXPECT_EQ(n.title, "note " + std::to_string(n.id));
    ASSERT_EQ(n.lines.size(), 1u);
    EXPECT_EQ(n.lines[0].at, n.id);
  }

  // Equal ids keep the folder's order, as one reader going down the listing would.
  const auto names = list_folder(dir.path());
  ASSERT_TRUE(names.has_value());
  std::vector<std::string> listed;
  for (const auto& name : *names)
    if (name.starts_with("7.") || name.starts_with("copy-")) listed.push_back(name);
  std::vector<std::string> read_order;
  for (const auto& n : notes)
    if (n.id == 7) read_order.push_back(n.title.empty() ? "copy" : "7.json");
  ASSERT_EQ(read_order.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read_order[i], listed[i].starts_with("copy") ? "copy" : "7.json");
}

}  // namespace
}  // namespace pelimo::notes
