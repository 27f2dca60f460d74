#include "platform/desktop/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "support/unix_socket.h"

namespace pelimo::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  fs::path dir;
  TempDir() {
    char tmpl[] = "/tmp/pelimo-si-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir); }
};

struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Handover> got;
  SingleInstance::OnSecond callback() {
    return [this](Handover h) {
      std::lock_guard l(mu);
      got.push_back(std::move(h));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, [&] { return got.size() >= n; });
  }
};

TEST(SingleInstance, SecondLaunchHandsItsArgumentsToTheFirst) {
  TempDir d;
  Inbox inbox;
  auto first = SingleInstance::acquire(d.dir, {{"pelimo"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok()) << first.error().chain();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance::Primary>>(first.value()));

  Handover second{{"/usr/bin/pelimo", "--background", "ünï \"quoted\""}, "/tmp/here"};
  auto r = SingleInstance::acquire(d.dir, second, nullptr);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(r.value()));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, second.args);
  EXPECT_EQ(inbox.got[0].cwd, "/tmp/here");
}

TEST(SingleInstance, AfterTheFirstEndsTheNextLaunchBecomesFirstDespiteAStaleSocket) {
  TempDir d;
  {
    auto first = SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr);
    ASSERT_TRUE(first.ok());
  }
  // A crashed run leaves its socket file behind.
  std::ofstream(d.dir / "pelimo.sock") << "";
  auto again = SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr, 500ms);
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance::Primary>>(again.value()));
}

TEST(SingleInstance, MalformedMessagesAreNotAcknowledgedNorDelivered) {
  TempDir d;
  Inbox inbox;
  auto first = SingleInstance::acquire(d.dir, {{"p"}, "/"}, inbox.callback());
  ASSERT_TRUE(first.ok());

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (d.dir / "pelimo.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string junk = "{\"args\": 5}\n";
  ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  char buf[8];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 0);  // closed without "ok"
  ::close(fd);

  // A good hand-over after it still works and is the only one delivered.
  auto r = SingleInstance::acquire(d.dir, {{"p", "x"}, "/"}, nullptr);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got.size(), 1u);
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"p", "x"}));
}

TEST(SingleInstance, DecodeRefusesWhatIsNotAHandover) {
  for (const char* line : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}", "not json"})
    EXPECT_FALSE(decode_handover(line).ok()) << line;
  auto h = decode_handover(encode_handover({{"a", ""}, "/w"}));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->args, (std::vector<std::string>{"a", ""}));
}

bool is_primary(const Result<SingleInstance::Outcome>& r) {
  return r.ok() && std::holds_alternative<std::unique_ptr<SingleInstance::Primary>>(r.value());
}
bool handed_over(const Result<SingleInstance::Outcome>& r) {
  return r.ok() && std::holds_alternative<SingleInstance::HandedOver>(r.value());
}

// Connections held open without a word never keep a launch waiting: the
// instance serves every client at once, each for a short while.
TEST(SingleInstance, IdleConnectionsDoNotDelayAHandOver) {
  TempDir d;
  Inbox inbox;
  auto first = SingleInstance::acquire(d.dir, {{"p"}, "/"}, inbox.callback());
  ASSERT_TRUE(is_primary(first));
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(testing::connect_unix(d.dir / "pelimo.sock"));
    ASSERT_GE(idle.back(), 0);
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto second = SingleInstance::acquire(d.dir, {{"p", "2"}, "/"}, nullptr);
  EXPECT_TRUE(handed_over(second)) << (second.ok() ? "" : second.error().chain());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"p", "2"}));
  // The idle ones are closed after about a second.
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);
    ::close(fd);
  }
}

// Whoever cannot take the lock never becomes a second instance: when the
// holder does not answer, the launch fails.
TEST(SingleInstance, ALockHolderThatDoesNotAnswerMakesTheLaunchFail) {
  TempDir d;
  // A holder that accepts and never answers.
  const int lock = ::open((d.dir / "pelimo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (d.dir / "pelimo.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 64), 0);

  // Launches from another open file description of the lock, as another process has.
  const auto t0 = std::chrono::steady_clock::now();
  auto r = SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr, 1500ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().sentence(), "another instance of Pelimo is running but did not answer");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);

  // No socket at all (the holder is still starting, or cannot listen): the same.
  ::close(silent);
  ::unlink(path.c_str());
  EXPECT_FALSE(SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr, 300ms).ok());
  ::close(lock);
  EXPECT_TRUE(is_primary(SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr, 300ms)));
}

// A folder where the socket belongs: the instance still holds the lock and
// runs, saying why later launches cannot reach it; those launches fail.
TEST(SingleInstance, AFolderAtTheSocketPathLeavesOneInstance) {
  TempDir d;
  fs::create_directory(d.dir / "pelimo.sock");
  auto first = SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr);
  ASSERT_TRUE(is_primary(first));
  EXPECT_NE(std::get<0>(first.value())->problem().find("pelimo.sock"), std::string::npos)
      << std::get<0>(first.value())->problem();
  EXPECT_TRUE(fs::is_directory(d.dir / "pelimo.sock"));
  EXPECT_FALSE(SingleInstance::acquire(d.dir, {{"p"}, "/"}, nullptr, 300ms).ok());
}

// A configuration folder too deep for a socket address: the socket lives in
// a short per-user folder, named after the configuration folder.
TEST(SingleInstance, APathTooLongForASocketUsesAShortPerUserFolder) {
  TempDir d;
  const fs::path deep_a = d.dir / std::string(120, 'a'), deep_b = d.dir / std::string(120, 'b');
  fs::create_directories(deep_a);
  fs::create_directories(deep_b);
  auto path_a = socket_path(deep_a), path_b = socket_path(deep_b);
  ASSERT_TRUE(path_a.ok()) << path_a.error().chain();
  ASSERT_TRUE(path_b.ok());
  EXPECT_NE(*path_a, *path_b);
  EXPECT_EQ(*path_a, socket_path(deep_a).value());
  EXPECT_LT(path_a->native().size(), 108u);
  struct stat st {};
  ASSERT_EQ(::lstat(path_a->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(socket_path(d.dir).value(), d.dir / "pelimo.sock");

  Inbox inbox;
  auto first = SingleInstance::acquire(deep_a, {{"p"}, "/"}, inbox.callback());
  ASSERT_TRUE(is_primary(first));
  EXPECT_EQ(std::get<0>(first.value())->problem(), "");
  EXPECT_TRUE(handed_over(SingleInstance::acquire(deep_a, {{"p", "again"}, "/"}, nullptr)));
  ASSERT_TRUE(inbox.wait_for(1));
  // Another folder's instance is its own.
  EXPECT_TRUE(is_primary(SingleInstance::acquire(deep_b, {{"p"}, "/"}, nullptr)));
}

}  // namespace
}  // namespace pelimo::desktop
