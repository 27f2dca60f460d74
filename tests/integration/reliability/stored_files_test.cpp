// Stored note files that are not sane notes, against the real program: its
// --mcp mode answers at once with bounded memory and passes them over, and
// the desktop program starts, keeps running and prunes the old ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "mcp/run_program.h"
#include "notes/note.h"
#include "support/desktop_test.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

// Runs the real program over a notes folder seeded from one table of malformed files, first in its
// MCP mode with one bad file per run, then on the desktop with all of them at once. The table's
// makers write to a path the test picks, so the same entries serve under a large id in the first
// test and under ids near zero, old enough to prune, in the second. Sane notes from the program's
// own serializer lie beside them and must still be listed or kept, while peak memory stays under a
// limit.
std::string note_text(std::uint64_t id, bool keep = false) {
  notes::Note n;
  n.id = id;
  n.keep = keep;
  n.title = "note " + std::to_string(id);
  n.notes = "Written notes.";
  return notes::file_text(n);
}

// The brackets balance, so this is valid JSON whose only oddity is its depth: two levels give
// "context":[[]]. A parser that recurses once per level would use stack in proportion.
std::string nested_context(std::size_t levels) {
  return "{\"notes\":\"deep\",\"context\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// One file that is not a sane note, made at `path`.
struct BadFile {
  const char* name;
  // Creates the file instead of returning text, because a FIFO, a link and a sparse file cannot be
  // described by content alone.
  std::function<void(const fs::path&)> make;
};

// The FIFO has no writer, so a plain blocking open for reading would wait forever, and /dev/zero
// never reaches an end of file.
const BadFile BAD_FILES[] = {
    {"nesting 10^3", [](const fs::path& p) { write_text(p, nested_context(1'000)); }},
    {"nesting 10^4", [](const fs::path& p) { write_text(p, nested_context(10'000)); }},
    {"nesting 10^5", [](const fs::path& p) { write_text(p, nested_context(100'000)); }},
    {"nesting 10^6", [](const fs::path& p) { write_text(p, nested_context(1'000'000)); }},
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"200 MB note",
     [](const fs::path& p) {
       const std::string head = note_text(1);
       write_text(p, head);
       // 200 << 20 is 209,715,200 bytes, exactly the memory limit of the first test, so holding
       // the file whole would break that check. A complete note comes first and zero bytes follow.
       ASSERT_EQ(::truncate(p.c_str(), 200ll << 20), 0);  // sparse: nothing is written
     }},
    {"NUL and junk", [](const fs::path& p) { write_text(p, note_text(1) + std::string(1, '\0') + "junk"); }},
};

constexpr std::uint64_t GOOD = 1'717'300'000'000;
constexpr std::uint64_t BAD = 1'717'400'000'000;

TEST(StoredFiles, McpAnswersAtOnceWithBoundedMemoryAndPassesBadNotesOver) {
  for (const auto& bad : BAD_FILES) {
    SCOPED_TRACE(bad.name);
    testing::TempDir data, scratch;
    const fs::path notes = data.path() / "notes";
    fs::create_directories(notes);
    write_text(notes / (std::to_string(GOOD) + ".json"), note_text(GOOD));
    bad.make(notes / (std::to_string(BAD) + ".json"));
    write_text(scratch / "in",
               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
               "\n"
               R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_meeting","arguments":{"id":")" +
                   std::to_string(BAD) + "\"}}}\n");
    // Input is a file with two requests, so the program meets its end and should leave by itself
    // with 0.
    const auto run =
        testing::run_program(PELIMO_BIN, {"--mcp", "--data", data.path().string()}, {"HOME=" + data.path().string()},
                             data.path(), scratch / "in", scratch.path(), false, /*timeout_seconds=*/20);
    ASSERT_TRUE(run.exited) << "killed, or ended by a signal";
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.max_rss_kb, 200 * 1024) << "kB at most";
    const auto lines = [&] {
      std::vector<json::Value> out;
      std::istringstream in(run.out);
      for (std::string l; std::getline(in, l);) out.push_back(json::parse(l).value());
      return out;
    }();
    // Stops here on a wrong count, since the checks below index both replies and take them in
    // request order.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const auto& meetings = lines[0]["result"]["structuredContent"]["meetings"];
    ASSERT_EQ(meetings.size(), 1u) << run.out;
    EXPECT_EQ(meetings[0]["id"], std::to_string(GOOD));
    EXPECT_EQ(lines[1]["result"]["content"][0]["text"], "No meeting with that id on this PC.");
  }
}

TEST(StoredFiles, TheProgramStartsKeepsRunningAndPrunesOldBadNotes) {
  testing::TempDir home;
  const fs::path config = home.path() / ".config" / "app.pelimo.desktop";
  const fs::path notes = config / "notes";
  fs::create_directories(notes);
  // Ids from 1970: far older than the 90 days kept.
  std::uint64_t id = 1000;
  // The eight entries get ids 1000 to 1007. Note 999 is just as old, so only its keep mark can
  // save it.
  for (const auto& bad : BAD_FILES) bad.make(notes / (std::to_string(id++) + ".json"));
  write_text(notes / "999.json", note_text(999, /*keep=*/true));
  const std::uint64_t young = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  write_text(notes / (std::to_string(young) + ".json"), note_text(young));

  auto p = testing::ProgramProcess::start(PELIMO_BIN, home.path(), {}, home.path() / "stderr");
  const std::string removed = "notes: removed a note older than 90 days";
  const auto removals = [&] {
    const std::string log = read_text(config / "pelimo.log");
    std::size_t n = 0;
    for (auto at = log.find(removed); at != std::string::npos; at = log.find(removed, at + 1)) ++n;
    return n;
  };
  // Also stops waiting when the program ends, so that the next check reports its status at once
  // instead of after 30 s.
  ASSERT_TRUE(testing::eventually([&] { return removals() >= std::size(BAD_FILES) || !p.running(); }, 30s, 50ms));
  ASSERT_TRUE(p.running()) << "the program ended: " << p.status << "\n" << p.err();
  // The wait accepts more removals than expected; equality here catches one too many, such as the
  // kept note.
  EXPECT_EQ(removals(), std::size(BAD_FILES)) << read_text(config / "pelimo.log");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(notes)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"999.json", std::to_string(young) + ".json"}));

  // Still running a moment later, its memory bounded.
  std::string status;
  // False is the good result, and it takes the full second to get.
  EXPECT_FALSE(testing::eventually([&] { return !p.running(); }, 1s, 50ms));
  status = read_text("/proc/" + std::to_string(p.pid) + "/status");
  // VmHWM is the peak resident size in kB, so a spike that was freed again still counts. The
  // number is read after the six characters of the label, and the limit is 1 GiB.
  const auto hwm = status.find("VmHWM:");
  ASSERT_NE(hwm, std::string::npos);
  EXPECT_LT(std::stol(status.substr(hwm + 6)), 1024 * 1024) << "kB at most";
}

}  // namespace
}  // namespace pelimo
