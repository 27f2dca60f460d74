// The process-wide log: one test, since the slot is set once per process.
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "util/log.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pelimo::log {
namespace {

using testing::read_text;
using testing::TempDir;

// The clock takes 12 characters and the zone with its spaces 6, so the message starts at index 18
// and may be empty. message is set only when the line passes.
bool well_formed(const std::string& line, std::string& message) {
  // "HH:MM:SS.mmm UTC  message"
  if (line.size() < 18) return false;
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u})
    if (line[i] < '0' || line[i] > '9') return false;
  if (line[2] != ':' || line[5] != ':' || line[8] != '.' || line.compare(12, 6, " UTC  ") != 0) return false;
  message = line.substr(18);
  return true;
}

TEST(ProcessLog, DropsLinesBeforeInitKeepsTheFirstFileAndNeverInterleaves) {
  TempDir first;
  TempDir second;
  // This line must not turn up later: the count below allows for just two lines besides those of
  // the threads.
  write("before init");
  init(first.path());
  write("Pelimo 0.2.24 started (hosted edition)");
  init(second.path());  // already set: the first file stays
  write("after second init");

  constexpr int kThreads = 8;
  constexpr int kLines = 5'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Thread and line number make each message unique, and 0 to 96 dots vary the length, so that
      // a mixed-up line shows as malformed or as a wrong count.
      for (int i = 0; i < kLines; ++i) write(fmt::format("thread {} line {} {}", t, i, std::string(i % 97, '.')));
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(read_text(second / "pelimo.log"), "");
  std::istringstream in(read_text(first / "pelimo.log"));
  std::string line;
  std::vector<std::string> messages;
  int malformed = 0;
  while (std::getline(in, line)) {
    std::string message;
    if (well_formed(line, message)) {
      messages.push_back(message);
    } else {
      ++malformed;
    }
  }
  EXPECT_EQ(malformed, 0);
  // 2 + 8 * 5,000 = 40,002 lines. ASSERT stops here on a shorter list, before the indexing below.
  ASSERT_EQ(messages.size(), 2u + kThreads * kLines);
  EXPECT_EQ(messages[0], "Pelimo 0.2.24 started (hosted edition)");
  EXPECT_EQ(messages[1], "after second init");
  // A set drops repeats, so 40,000 distinct messages mean that no line was lost or written twice.
  std::set<std::string> distinct(messages.begin() + 2, messages.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(*distinct.begin(), "thread 0 line 0 ");
}

}  // namespace
}  // namespace pelimo::log
