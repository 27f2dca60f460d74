// Whole sessions against the built program: standard input from a file,
// standard output compared byte for byte with the expected answers.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/test_files.h"
#include "mcp/run_program.h"

namespace pelimo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path GOLDEN = PELIMO_MCP_GOLDEN;
const fs::path FIXTURE_DATA = PELIMO_MCP_FIXTURE_DATA;

std::vector<std::string> programs() {
  std::vector<std::string> out;
  std::string all = PELIMO_MCP_PROGRAMS;
  for (std::size_t start = 0; start <= all.size();) {
    const auto bar = all.find('|', start);
    const auto one = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!one.empty()) out.push_back(one);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

enum class Data { Empty, Fixture, InHome };

struct Session {
  const char* name;  // golden/<name>.in and golden/<name>.out
  Data data;
};

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, Sessions) {
  const Session sessions[] = {
      {"protocol", Data::Empty},   // versions, ids, errors, notifications, blank lines, no final line feed
      {"bad_utf8", Data::Empty},   // a line that is not UTF-8 ends the session quietly
      {"tools", Data::Fixture},    // the four tools over a folder of notes
      {"home", Data::InHome},      // "--data" as the last argument: the folder under HOME
      {"deep", Data::Empty},       // nesting beyond 128 levels is refused as unreadable
  };
  for (const auto& s : sessions) {
    SCOPED_TRACE(s.name);
    TempDir home, cwd, scratch, data;
    std::vector<std::string> args{"--mcp", "--data"};
    switch (s.data) {
      case Data::Empty: args.push_back(data.path().string()); break;
      case Data::Fixture: args.push_back(FIXTURE_DATA.string()); break;
      case Data::InHome: {
        const auto notes = home.path() / ".config/app.pelimo.desktop/notes";
        fs::create_directories(notes);
        fs::copy(FIXTURE_DATA / "notes", notes);
        break;
      }
    }
    const auto before = std::vector{snapshot(home.path()), snapshot(cwd.path()), snapshot(data.path()),
                                    snapshot(FIXTURE_DATA)};
    // No display, no session bus: only HOME, and the zone the dates are shown in.
    const auto run = run_program(GetParam(), args, {"HOME=" + home.path().string(), "TZ=Europe/Berlin"},
                                 cwd.path(), GOLDEN / (std::string(s.name) + ".in"), scratch.path());
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, read_text(GOLDEN / (std::string(s.name) + ".out")));
    const auto after = std::vector{snapshot(home.path()), snapshot(cwd.path()), snapshot(data.path()),
                                   snapshot(FIXTURE_DATA)};
    EXPECT_EQ(before, after) << "the session must not create or change files";
  }
}

// A client that stops reading must not end the server with a signal: every
// line is still read and the process ends normally at the end of input.
TEST_P(Golden, ClientThatStopsReading) {
  TempDir home, scratch;
  const auto run = run_program(GetParam(), {"--mcp", "--data", home.path().string()},
                               {"HOME=" + home.path().string()}, home.path(), GOLDEN / "protocol.in",
                               scratch.path(), /*reader_gone=*/true);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Golden, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return fs::path(p.param).filename().string() == "pelimo" ? std::string("pelimo")
                                                                                      : std::string("serve_only");
                         });

}  // namespace
}  // namespace pelimo::testing
