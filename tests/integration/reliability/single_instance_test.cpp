// The real program's single instance: whatever stands in the way of the
// hand-over, a second launch never becomes a second running instance.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/desktop_test.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProgramProcess;
using testing::read_text;

const std::string START_LINE = "Pelimo 0.2.24 started (hosted edition)";

// Counts every occurrence in the log, not just whether there is one. Both launches get the same
// home, so an instance that came up beside the first would show as a second start line in this one
// file.
std::size_t start_lines(const fs::path& config) {
  const std::string log = read_text(config / "pelimo.log");
  std::size_t n = 0;
  for (auto at = log.find(START_LINE); at != std::string::npos; at = log.find(START_LINE, at + 1)) ++n;
  return n;
}

// One obstacle to the hand-over. A null `before` or `meanwhile` is skipped, and descriptors put in
// `held` stay open until the second launch has exited.
struct Case {
  const char* name;
  std::size_t home_length;  // 0: the temporary folder as it comes
  // Before the first start, in the configuration folder.
  std::function<void(const fs::path& config)> before;
  // With the first instance running: what gets in the way of the second.
  std::function<void(const ProgramProcess& first, const fs::path& config, std::vector<int>& held)> meanwhile;
  bool hands_over;  // the second launch ends with 0 (else with 1 and an error line)
};

TEST(SingleInstanceProgram, EveryCaseEndsWithOneRunningInstanceAndOneStartLine) {
  const Case cases[] = {
      {"six idle connections held", 0, nullptr,
       [](const ProgramProcess&, const fs::path& config, std::vector<int>& held) {
         for (int i = 0; i < 6; ++i) held.push_back(testing::connect_unix(config / "pelimo.sock"));
         ASSERT_GE(held.back(), 0);
       },
       true},
      {"a silent first instance", 0, nullptr,
       [](const ProgramProcess& first, const fs::path&, std::vector<int>&) { ::kill(first.pid, SIGSTOP); }, false},
      {"a folder at the socket path", 0, [](const fs::path& config) { fs::create_directories(config / "pelimo.sock"); },
       nullptr, false},
      {"a HOME of 120 characters", 120, nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    fs::path home = tmp.path();
    // The extra 1 is the separator that `/=` inserts: a temporary path of 20 characters gets 99
    // letters, and 20 + 1 + 99 = 120. With a home that long, the socket's full path no longer fits
    // the 108 bytes Linux allows in `sun_path`, yet this case still expects a hand-over.
    if (c.home_length > home.native().size()) home /= std::string(c.home_length - home.native().size() - 1, 'h');
    // Also fails when the temporary path is already longer than the length asked for, since
    // nothing is shortened.
    ASSERT_EQ(home.native().size(), c.home_length ? c.home_length : tmp.path().native().size());
    const fs::path config = home / ".config" / "app.pelimo.desktop";
    fs::create_directories(config);
    if (c.before) c.before(config);

    auto first = ProgramProcess::start(PELIMO_BIN, home, {}, tmp.path() / "first.err");
    // An early exit of the first instance ends the wait too, so the next assertion can report its
    // error output instead of the full 30 s running out.
    ASSERT_TRUE(testing::eventually([&] { return start_lines(config) == 1 || !first.running(); }, 30s, 20ms));
    ASSERT_TRUE(first.running()) << first.err();

    std::vector<int> held;
    if (c.meanwhile) c.meanwhile(first, config, held);
    auto second = ProgramProcess::start(PELIMO_BIN, home, {}, tmp.path() / "second.err");
    // The obstacle must last for the whole second launch, so the first instance is resumed and the
    // held connections are closed only after this exit. SIGCONT does nothing to a process that
    // isn't stopped.
    ASSERT_TRUE(second.wait_exit(10s)) << "the second launch kept running";
    ::kill(first.pid, SIGCONT);
    for (int fd : held) ::close(fd);

    // An exit status has meaning only after a normal exit; death by a signal fails here.
    ASSERT_TRUE(WIFEXITED(second.status));
    if (c.hands_over) {
      EXPECT_EQ(WEXITSTATUS(second.status), 0) << second.err();
    } else {
      EXPECT_EQ(WEXITSTATUS(second.status), 1);
      EXPECT_EQ(second.err(), "Pelimo: another instance of Pelimo is running but did not answer\n");
    }
    // Checked in the refused cases too: the second launch must not have displaced the first.
    EXPECT_TRUE(first.running());
    EXPECT_EQ(start_lines(config), 1u) << read_text(config / "pelimo.log");
  }
}

}  // namespace
}  // namespace pelimo
