#include "shell/picked_file.h"

#include <gtest/gtest.h>

namespace pelimo {
namespace {

TEST(PickedFile, AnItemWithoutALocalPathIsPickedWithoutOne) {
  // Without a desktop's virtual file system, which may give network places a
  // path through a mount of its own.
  g_setenv("GIO_USE_VFS", "local", TRUE);
  GFile* local = g_file_new_for_path("/home/ana/Recordings/interview.m4a");
  GFile* local_uri = g_file_new_for_uri("file:///tmp/with%20space.wav");
  GFile* remote = g_file_new_for_uri("sftp://files.example.org/interview.m4a");
  GFile* web = g_file_new_for_uri("https://example.org/interview.m4a");

  EXPECT_EQ(shell::picked_file(local).path, std::filesystem::path("/home/ana/Recordings/interview.m4a"));
  EXPECT_EQ(shell::picked_file(local_uri).path, std::filesystem::path("/tmp/with space.wav"));
  EXPECT_EQ(shell::picked_file(remote).path, std::nullopt);
  EXPECT_EQ(shell::picked_file(web).path, std::nullopt);
  EXPECT_EQ(shell::picked_file(nullptr).path, std::nullopt);

  for (GFile* f : {local, local_uri, remote, web}) g_object_unref(f);
}

}  // namespace
}  // namespace pelimo
