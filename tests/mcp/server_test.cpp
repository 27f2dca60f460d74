// Choosing the notes folder, and answering single messages.
#include <gtest/gtest.h>

#include "mcp/server.h"

namespace pelimo::mcp {
namespace {

TEST(NotesFolder, DataArgumentOrHome) {
  using Args = std::vector<std::string>;
  const std::tuple<Args, const char*, const char*> cases[] = {
      {{"pelimo", "--mcp", "--data", "/d"}, "/h", "/d/notes"},
      {{"pelimo", "--data", "/a", "--data", "/b"}, "/h", "/a/notes"},  // the first counts
      {{"pelimo", "--data", "--mcp"}, "/h", "--mcp/notes"},             // taken verbatim
      {{"pelimo", "--mcp", "--data"}, "/h", "/h/.config/app.pelimo.desktop/notes"},
      {{"pelimo", "--mcp"}, "/h", "/h/.config/app.pelimo.desktop/notes"},
      {{"pelimo", "--mcp"}, "", ".config/app.pelimo.desktop/notes"},  // no HOME: relative
  };
  for (const auto& [args, home, want] : cases) EXPECT_EQ(notes_folder(args, home), want) << want;
}

TEST(Handle, ToolCallParamsMayBeMissingOrMisshapen) {
  FakeClock clock;
  for (const char* message : {R"({"id":1,"method":"tools/call"})", R"({"id":1,"method":"tools/call","params":[]})",
                              R"({"id":1,"method":"tools/call","params":{"name":7}})"}) {
    auto answer = handle(json::parse(message).value(), "/nonexistent", clock);
    ASSERT_TRUE(answer) << message;
    EXPECT_EQ((*answer)["result"]["content"][0]["text"], "Unknown tool.") << message;
  }
  auto list = handle(json::parse(R"({"id":2,"method":"tools/call","params":{"name":"list_meetings"}})").value(),
                     "/nonexistent", clock);
  EXPECT_EQ((*list)["result"]["structuredContent"], json::parse(R"({"meetings":[]})").value());
}

}  // namespace
}  // namespace pelimo::mcp
