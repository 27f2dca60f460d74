/*
 * Checks two small decisions made at program entry: has_mcp_flag compares whole arguments, case
 * included, and allow_exit goes by whether an exit code is present.
 */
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

TEST(Entry, OnlyExitRequestsWithACodeEndTheProgram) {
  // A request without a code is refused, while 0 counts as a code like 1 does.
  EXPECT_FALSE(allow_exit(std::nullopt));
  EXPECT_TRUE(allow_exit(0));
  EXPECT_TRUE(allow_exit(1));
}

}  // namespace
}  // namespace pelimo::app
