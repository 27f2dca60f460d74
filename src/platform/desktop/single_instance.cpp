#include "platform/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

namespace pelimo::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof(addr.sun_path)) return Error("the socket path is too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Reads up to a line feed, waiting at most `budget` in all.
bool read_line(int fd, std::string& out, std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  char buf[4096];
  while (out.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxLine) return false;
  }
  out.resize(out.find('\n'));
  return true;
}

bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Connects and hands `line` over; true once the running instance acknowledged it.
bool hand_over(const sockaddr_un& addr, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && write_all(fd, line + "\n");
  std::string ack;
  ok = ok && read_line(fd, ack, 2000ms) && ack == "ok";
  ::close(fd);
  return ok;
}

}  // namespace

std::string encode_handover(const Handover& h) {
  nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Handover> decode_handover(const std::string& line) {
  try {
    auto j = nlohmann::json::parse(line);
    Handover h;
    for (const auto& a : j.at("args")) h.args.push_back(a.get<std::string>());
    h.cwd = j.at("cwd").get<std::string>();
    return h;
  } catch (const std::exception& e) {
    return Error("malformed hand-over message");
  }
}

SingleInstance::Primary::Primary(int lock_fd, int listen_fd, fs::path socket_path, OnSecond on_second)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), on_second_(std::move(on_second)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::Primary::~Primary() {
  if (wake_[1] >= 0) {
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  std::error_code ec;
  fs::remove(socket_path_, ec);
  ::close(lock_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void SingleInstance::Primary::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Only processes of the same user may hand over.
    ucred cred{};
    socklen_t len = sizeof cred;
    bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    std::string line;
    std::optional<Handover> got;
    if (same_user && read_line(fd, line, 2000ms)) {
      auto h = decode_handover(line);
      if (h.ok()) {
        got = std::move(h.value());
        write_all(fd, "ok\n");
      }
    }
    ::close(fd);
    if (got && on_second_) on_second_(std::move(*got));
  }
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const fs::path& folder, const Handover& self,
                                                        OnSecond on_second, std::chrono::milliseconds wait) {
  const fs::path lock_path = folder / "pelimo.lock";
  const fs::path sock_path = folder / "pelimo.sock";
  auto addr = socket_address(sock_path);
  if (!addr.ok()) return addr.error().context("couldn't set up the single-instance guard");

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Error(std::strerror(errno)).context("couldn't open the instance lock");

  const std::string line = encode_handover(self);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // We are the first: a socket file left by a crashed run is stale.
      ::unlink(sock_path.c_str());
      int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      mode_t old = ::umask(0077);
      bool bound = listen_fd >= 0 &&
                   ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) == 0;
      ::umask(old);
      if (!bound || ::listen(listen_fd, 8) != 0) {
        std::string why = std::strerror(errno);
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return Error(why).context("couldn't listen for later launches");
      }
      return Outcome(std::unique_ptr<Primary>(new Primary(lock_fd, listen_fd, sock_path, std::move(on_second))));
    }
    if (hand_over(addr.value(), line)) {
      ::close(lock_fd);
      return Outcome(HandedOver{});
    }
    // The running instance is still starting (or just ending): try again.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      return Error("the running instance did not answer");
    }
    std::this_thread::sleep_for(25ms);
  }
}

}  // namespace pelimo::desktop
