/*
 * Checks format_line on fixed points in time, and LogFile on real files in temporary folders that
 * are read back afterwards. The two halves are separate: format_line adds the clock and the
 * newline, while write_line is handed a finished line.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace pelimo::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(LogLine, TimeOfDayInUtcWithMilliseconds) {
  struct Case {
    std::int64_t unix_ms;
    const char* expected;
  };
  // Times before 1970 show as midnight instead of wrapping into the previous day, where -1 would
  // give 23:59:59.999. 1,700,000,000 seconds leave 80,000 after whole days, which is 22:13:20.
  const Case cases[] = {
      {0, "00:00:00.000 UTC  hello\n"},
      {-1, "00:00:00.000 UTC  hello\n"},
      {-86'400'000 * 3 - 5, "00:00:00.000 UTC  hello\n"},
      {1'700'000'000'123, "22:13:20.123 UTC  hello\n"},
      {86'399'999, "23:59:59.999 UTC  hello\n"},
      {86'400'000 + 61'001, "00:01:01.001 UTC  hello\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(system_clock::time_point(milliseconds(c.unix_ms)), "hello"), c.expected) << c.unix_ms;
  }
  // Sub-millisecond parts are cut, not rounded.
  EXPECT_EQ(format_line(system_clock::time_point(std::chrono::microseconds(1'999)), "x"), "00:00:00.001 UTC  x\n");
}

TEST(LogFileOpen, EmptiesOnlyAFileOfMoreThanAMillionBytes) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  // The limit itself is still kept: 1,000,000 bytes stay and one more empties the file. Kept text
  // must stand before the new line.
  for (const auto& c : {Case{0, true}, Case{999'999, true}, Case{1'000'000, true}, Case{1'000'001, false}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    write_text(dir / "pelimo.log", std::string(c.size, 'x'));
    auto file = LogFile::open(dir.path());
    ASSERT_TRUE(file);
    file->write_line("start\n");
    const std::string text = read_text(dir / "pelimo.log");
    EXPECT_EQ(text, (c.kept ? std::string(c.size, 'x') : std::string()) + "start\n");
  }
}

TEST(LogFileOpen, CreatesTheFileOrGivesNothing) {
  TempDir dir;
  auto file = LogFile::open(dir.path());
  ASSERT_TRUE(file);
  file->write_line("a\n");
  file->write_line("b\n");
  // The file is still open here, so each line has to reach it without waiting for a close.
  EXPECT_EQ(read_text(dir / "pelimo.log"), "a\nb\n");
  EXPECT_FALSE(LogFile::open(dir / "no-such-folder"));
}

}  // namespace
}  // namespace pelimo::log
