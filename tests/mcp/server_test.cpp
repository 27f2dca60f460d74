// Choosing the notes folder, and answering single messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "mcp/server.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelimo::mcp {
namespace {

// A `--data` at the very end has no value to take, so the fourth case falls back to the folder
// under home. The value after the first `--data` is used even when it looks like another option.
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

// Absent params, an array in their place and a numeric name all end in the same answer. It is a
// normal `result` with the text "Unknown tool.", not a JSON-RPC error.
TEST(Handle, ToolCallParamsMayBeMissingOrMisshapen) {
  FakeClock clock;
  for (const char* message : {R"({"id":1,"method":"tools/call"})", R"({"id":1,"method":"tools/call","params":[]})",
                              R"({"id":1,"method":"tools/call","params":{"name":7}})"}) {
    // The answer is optional, so it is asserted before it is dereferenced.
    auto answer = handle(json::parse(message).value(), "/nonexistent", clock);
    ASSERT_TRUE(answer) << message;
    EXPECT_EQ((*answer)["result"]["content"][0]["text"], "Unknown tool.") << message;
  }
  // A folder that doesn't exist counts as one without meetings, not as an error.
  auto list = handle(json::parse(R"({"id":2,"method":"tools/call","params":{"name":"list_meetings"}})").value(),
                     "/nonexistent", clock);
  EXPECT_EQ((*list)["result"]["structuredContent"], json::parse(R"({"meetings":[]})").value());
}

// What `serve` writes for the given standard input.
std::string served(const std::string& input) {
  // The folder lives as long as this function, so the output has to be read before returning.
  testing::TempDir dir;
  testing::write_text(dir / "in", input);
  // A regular file ends after its last byte, which gives `serve` an end of input to stop at.
  const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FakeClock clock;
  serve(in, out, dir.path() / "notes", clock);
  ::close(in);
  ::close(out);
  return testing::read_text(dir / "out");
}

// The ids are compared as text. A 30-digit integer fits neither 64 bits nor a double without loss,
// and 1E2 could come back as 100 if it were converted to a number and printed again.
TEST(Serve, IdsComeBackWithTheirOwnDigitsAndTrailingBytesAreParseErrors) {
  using namespace std::string_literals;
  // Answers are compared byte for byte, so the expected texts list their keys in alphabetical
  // order. An unreadable message has no usable id, hence the null.
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // The line is a std::string because two cases hold a NUL byte, at which a C string would end.
  // The last case is well-formed JSON, but its 200 nested arrays are refused as too deep.
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-98765432109876543210987654321,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":-98765432109876543210987654321,"jsonrpc":"2.0"})"},
      {R"({"id":0.1000000000000000000000001,"method":"ping"})", R"({"id":0.1000000000000000000000001,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1E2,"method":"ping"})", R"({"id":1E2,"jsonrpc":"2.0","result":{}})"},
      // The last "id" counts, and one inside another member is not the id.
      {R"({"id":1.5,"params":{"id":2.5},"id":3.25,"method":"ping"})", R"({"id":3.25,"jsonrpc":"2.0","result":{}})"},
      {R"({"params":{"id":2.5},"id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":2.5,"id":"s","method":"ping"})", R"({"id":"s","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"s + '\0' + "junk", parse_error},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"s + '\0', parse_error},
      {"{\"id\":1,\"method\":\"ping\",\"params\":" + std::string(200, '[') + std::string(200, ']') + "}", parse_error},
  };
  for (const auto& c : cases) {
    // Shortens the trace for the line with 400 brackets.
    SCOPED_TRACE(c.line.substr(0, 80));
    EXPECT_EQ(served(c.line + "\n"), c.answer + "\n");
  }
}

}  // namespace
}  // namespace pelimo::mcp
