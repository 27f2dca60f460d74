// Registering the server in Claude Desktop's configuration, under a throw-away HOME.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/core/test_files.h"
#include "mcp/claude.h"

namespace pelimo::mcp {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The same sentence is expected for bad JSON, a wrong top-level type, bad UTF-8 and a folder in
// the file's place.
constexpr const char* NOT_READABLE = "Claude Desktop's settings file couldn't be read, so it was left as is.";

// Points HOME at a temporary folder for the length of each test, so that the code under test finds
// its configuration there and not in the real home. The tests run in this process, so the change
// has to be undone afterwards.
class Claude : public ::testing::Test {
 protected:
  Claude() {
    const char* home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (home) old_home_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  ~Claude() override { ::setenv("HOME", old_home_.c_str(), 1); }

  fs::path folder() const { return home_ / ".config/Claude"; }
  fs::path config() const { return folder() / "claude_desktop_config.json"; }
  fs::path backup() const { return folder() / "claude_desktop_config.json.bak"; }
  // Without text only the folder is made, which stands for an installed Claude Desktop that has no
  // configuration file yet.
  void install(const std::string* text = nullptr) {
    fs::create_directories(folder());
    if (text) write_text(config(), *text);
  }
  json::Ordered setup() { return mcp_setup(data_).value(); }
  json::Value stored() { return json::parse(read_text(config())).value(); }
  // The code under test runs inside this test binary, so the registered command is the binary's
  // own path.
  static std::string exe() { return fs::read_symlink("/proc/self/exe").string(); }
  json::Value entry() const {
    return {{"args", {"--mcp", "--data", data_.string()}}, {"command", exe()}};
  }

  TempDir home_;
  std::string old_home_;
  // Only used as text in the launch arguments; the tests don't create it.
  fs::path data_ = "/home/someone/.config/app.pelimo.desktop";
};

TEST_F(Claude, NotInstalled) {
  auto s = setup();
  EXPECT_EQ(s["claudeInstalled"], false);
  EXPECT_EQ(s["claudeConnected"], false);
  auto connected = mcp_connect_claude(data_);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().sentence(), "Claude Desktop isn't installed on this PC.");
  // A refused connection must not create the folder, or the next look would take Claude Desktop
  // for installed.
  EXPECT_TRUE(fs::is_empty(home_.path()));
}

TEST_F(Claude, SnippetShowsTheLaunchLine) {
  const std::string want = "{\n  \"mcpServers\": {\n    \"pelimo\": {\n      \"args\": [\n        \"--mcp\",\n"
                           "        \"--data\",\n        \"" + data_.string() + "\"\n      ],\n      \"command\": \"" +
                           exe() + "\"\n    }\n  }\n}";
  auto s = setup();
  EXPECT_EQ(s["snippet"], want);
  // Pins the member order, connected before installed; 47 characters end just inside the second
  // "false".
  EXPECT_EQ(json::compact(s).substr(0, 47), R"({"claudeConnected":false,"claudeInstalled":fals)");
  // Bytes that are not UTF-8 in the folder's path are replaced.
  EXPECT_EQ(launch(fs::path("/tmp/a\xff" "b"))->args[2], "/tmp/a\uFFFDb");
}

TEST_F(Claude, FolderWithoutFileGetsOnlyTheEntry) {
  install();
  ASSERT_TRUE(mcp_connect_claude(data_).ok());
  EXPECT_EQ(read_text(config()), json::pretty(json::Value{{"mcpServers", {{"pelimo", entry()}}}}));
  // There was no earlier text to keep, so no backup is written.
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(setup()["claudeInstalled"], true);
  EXPECT_EQ(setup()["claudeConnected"], true);
}

TEST_F(Claude, OtherServersAndMembersStayAndTheBackupHoldsTheOldText) {
  const std::string before = R"({"theme": "dark",
    "mcpServers": {"files": {"command": "/bin/files"}, "git": {"command": "/bin/git", "args": ["x"]},
                   "pelimo": {"command": "/old/pelimo"}},
    "zoom": [1, 2.5, null]})";
  install(&before);
  ::chmod(config().c_str(), 0600);
  EXPECT_EQ(setup()["claudeConnected"], false);  // another path is registered
  ASSERT_TRUE(mcp_connect_claude(data_).ok());
  json::Value want = json::parse(before).value();
  // The whole old entry is replaced, while "theme", "zoom" and the other servers stay in the
  // expected text.
  want["mcpServers"]["pelimo"] = entry();
  EXPECT_EQ(read_text(config()), json::pretty(want));
  EXPECT_EQ(read_text(backup()), before);
  EXPECT_FALSE(fs::exists(folder() / "claude_desktop_config.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the rewrite keeps the file's permissions
  EXPECT_EQ(setup()["claudeConnected"], true);
}

TEST_F(Claude, MisshapenServersMemberIsReplaced) {
  for (const std::string before : {R"({"mcpServers":[1]})", R"({"mcpServers":"x","a":1})"}) {
    install(&before);
    ASSERT_TRUE(mcp_connect_claude(data_).ok()) << before;
    EXPECT_EQ(stored()["mcpServers"], json::Value({{"pelimo", entry()}})) << before;
  }
}

TEST_F(Claude, UnreadableFilesAreLeftAsTheyAre) {
  const std::pair<std::string, bool> cases[] = {
      {"{\"mcpServers\": ", true},  // not JSON: backed up
      {"[1, 2]", true},             // JSON but not an object
      {"{\"a\": \"\xff\"}", false},   // not UTF-8: not even backed up
  };
  for (const auto& [before, backed_up] : cases) {
    // Also removes the backup of the previous case, which would otherwise make the check for a
    // missing backup fail.
    fs::remove_all(folder());
    install(&before);
    auto connected = mcp_connect_claude(data_);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().sentence(), NOT_READABLE);
    EXPECT_EQ(read_text(config()), before);
    EXPECT_EQ(fs::exists(backup()), backed_up);
    if (backed_up) {
      EXPECT_EQ(read_text(backup()), before);
    }
    EXPECT_EQ(setup()["claudeConnected"], false);
  }
  fs::remove_all(folder());
  install();
  // The path exists but can't be read as a file, so it must not be treated like a missing
  // configuration, which would simply be created.
  fs::create_directory(config());  // a folder where the file belongs
  EXPECT_EQ(mcp_connect_claude(data_).error().sentence(), NOT_READABLE);
}

TEST_F(Claude, ConnectedComparesTheCommandOnly) {
  // The arguments differ from those of entry() but the command is the same, and that alone counts
  // as connected.
  const std::string before = json::pretty(json::Value{
      {"mcpServers", {{"pelimo", {{"args", {"--other"}}, {"command", exe()}}}}}});
  install(&before);
  EXPECT_EQ(setup()["claudeConnected"], true);
}

TEST_F(Claude, FailedWriteKeepsTheFileAndTheBackup) {
  const std::string before = R"({"mcpServers":{}})";
  install(&before);
  // A folder under the temporary file's name makes opening it for writing fail, which gives the
  // system's text "Is a directory".
  fs::create_directory(folder() / "claude_desktop_config.json.tmp");
  auto connected = mcp_connect_claude(data_);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().sentence(), "Is a directory");
  EXPECT_EQ(read_text(config()), before);
  // The backup is made before the new text is written, so it exists although the write failed.
  EXPECT_EQ(read_text(backup()), before);
}

}  // namespace
}  // namespace pelimo::mcp
