#include "platform/desktop/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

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

TEST(SingleInstance, APathTooLongForASocketIsAnError) {
  TempDir d;
  fs::path deep = d.dir / std::string(120, 'x');
  fs::create_directories(deep);
  EXPECT_FALSE(SingleInstance::acquire(deep, {{"p"}, "/"}, nullptr).ok());
}

}  // namespace
}  // namespace pelimo::desktop
