#include "main/entry.h"

#include <gtest/gtest.h>

namespace pelimo::app {
namespace {

TEST(Entry, McpModeNeedsTheExactArgumentAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool mcp;
  } cases[] = {
      {{"pelimo", "--mcp"}, true},
      {{"--mcp"}, true},  // the program path counts too
      {{"pelimo", "--data", "/x", "--mcp"}, true},
      {{"pelimo", "--MCP"}, false},
      {{"pelimo", "--mcpx"}, false},
      {{"pelimo", "--mcp "}, false},
      {{"pelimo", "-mcp"}, false},
      {{"pelimo"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_mcp_flag(c.args), c.mcp) << ::testing::PrintToString(c.args);
}

TEST(Entry, McpModeRunsTheServerAndNothingElse) {
  std::vector<std::string> seen;
  bool prepared = false, sink = false;
  Wiring w;
  w.run_mcp = [&](const std::vector<std::string>& args) { seen = args; };
  w.prepare = [&] { prepared = true; };
  w.make_sink = [&](App&) -> std::unique_ptr<CommandSink> { sink = true; return nullptr; };
  EXPECT_EQ(run_program({"pelimo", "--mcp", "--data", "/d"}, w), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"pelimo", "--mcp", "--data", "/d"}));
  EXPECT_FALSE(prepared);
  EXPECT_FALSE(sink);
}

TEST(Entry, OnlyExitRequestsWithACodeEndTheProgram) {
  EXPECT_FALSE(allow_exit(std::nullopt));
  EXPECT_TRUE(allow_exit(0));
  EXPECT_TRUE(allow_exit(1));
}

}  // namespace
}  // namespace pelimo::app
