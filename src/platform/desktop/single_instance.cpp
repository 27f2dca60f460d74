#include "platform/desktop/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "util/json.h"

namespace pelimo::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;
// How long a launch waits for the answer to one hand-over attempt.
constexpr auto kAttemptLimit = 1000ms;

bool fits_socket_address(const fs::path& path) { return path.native().size() < sizeof(sockaddr_un::sun_path); }

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// A folder that this user owns and nobody else may enter.
bool private_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// FNV-1a: a stable name for a folder, the same in every build.
std::uint64_t name_hash(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string os_text(int err) { return std::strerror(err); }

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

// Reads up to a line feed, waiting at most `budget` in all.
bool read_line(int fd, std::string& out, std::chrono::milliseconds budget) {
  const auto deadline = SteadyClock::now() + budget;
  char buf[4096];
  while (out.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left <= 0ms) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxLine) return false;
  }
  out.resize(out.find('\n'));
  return true;
}

// Connects and hands `line` over; true once the running instance acknowledged
// it within `budget`. The connection never waits for room in a full queue.
bool hand_over(const fs::path& path, const std::string& line, std::chrono::milliseconds budget) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const sockaddr_un addr = socket_address(path);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) ok = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  ok = ok && write_all(fd, line + "\n");
  std::string ack;
  ok = ok && read_line(fd, ack, budget) && ack == "ok";
  ::close(fd);
  return ok;
}

// The listening socket at `path`, or the reason there is none. A socket left
// by a crashed run is stale: only the holder of the lock calls this.
std::variant<int, std::string> listen_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_text(errno);
  const sockaddr_un addr = socket_address(path);
  mode_t old = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const int err = errno;
  ::umask(old);
  if (!bound || ::listen(fd, 16) != 0) {
    const std::string why = os_text(bound ? errno : err);
    ::close(fd);
    return why;
  }
  return fd;
}

// One connected launch while its line arrives.
struct Client {
  int fd;
  std::string line;
  SteadyClock::time_point deadline;
  bool done = false;
};

// Reads what the client sent; answers the hand-over once its line is whole.
// The client is done after its line, at its end, or on a failure.
std::optional<Handover> read_client(Client& c) {
  char buf[4096];
  const ssize_t n = ::read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  if (n <= 0) {
    c.done = true;
    return std::nullopt;
  }
  c.line.append(buf, static_cast<std::size_t>(n));
  const auto lf = c.line.find('\n');
  if (lf == std::string::npos) {
    if (c.line.size() > kMaxLine) c.done = true;
    return std::nullopt;
  }
  c.done = true;
  auto h = decode_handover(c.line.substr(0, lf));
  if (!h.ok()) return std::nullopt;
  // Three bytes always fit in an empty socket buffer.
  (void)!::send(c.fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
  return std::move(h.value());
}

}  // namespace

std::string encode_handover(const Handover& h) {
  nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Handover> decode_handover(const std::string& line) {
  auto parsed = json::parse(line, {.last_key_wins = true});
  if (!parsed) return Error("malformed hand-over message");
  try {
    const auto& j = *parsed;
    Handover h;
    for (const auto& a : j.at("args")) h.args.push_back(a.get<std::string>());
    h.cwd = j.at("cwd").get<std::string>();
    return h;
  } catch (const std::exception& e) {
    return Error("malformed hand-over message");
  }
}

Result<fs::path> socket_path(const fs::path& folder) {
  const fs::path beside = folder / "pelimo.sock";
  if (fits_socket_address(beside)) return beside;
  const auto uid = ::getuid();
  fs::path runtime = fmt::format("/run/user/{}", uid);
  if (!private_folder(runtime)) {
    runtime = fmt::format("/tmp/pelimo-{}", uid);
    if (::mkdir(runtime.c_str(), 0700) != 0 && errno != EEXIST)
      return Error(os_text(errno)).context("couldn't make the folder for the instance socket");
    if (!private_folder(runtime))
      return Error(fmt::format("{} is not a folder of this user's alone", runtime.string()));
  }
  return runtime / fmt::format("pelimo-{:016x}.sock", name_hash(folder.native()));
}

SingleInstance::Primary::Primary(int lock_fd, int listen_fd, fs::path socket_path, OnSecond on_second,
                                 std::string problem)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      on_second_(std::move(on_second)),
      problem_(std::move(problem)) {
  if (listen_fd_ < 0) return;
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::Primary::~Primary() {
  if (wake_[1] >= 0) {
    char c = 'x';
    (void)!::write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  ::close(lock_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

// Serves every connected launch at once, each for at most CLIENT_LIMIT, so
// that connections held open without a word never keep a launch waiting.
void SingleInstance::Primary::serve() {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  for (;;) {
    fds.assign({{listen_fd_, static_cast<short>(clients.size() < MAX_CLIENTS ? POLLIN : 0), 0},
                {wake_[0], POLLIN, 0}});
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    int timeout = -1;
    if (!clients.empty()) {
      auto first = std::min_element(clients.begin(), clients.end(),
                                    [](const Client& a, const Client& b) { return a.deadline < b.deadline; });
      auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - SteadyClock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int r = ::poll(fds.data(), fds.size(), timeout);  // a pipe that failed (-1) is passed over
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (fds[1].revents & POLLIN)) break;

    std::vector<Handover> arrived;
    const auto now = SteadyClock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      if (r > 0 && fds[2 + i].revents != 0) {
        if (auto h = read_client(c)) arrived.push_back(std::move(*h));
      }
      if (now >= c.deadline) c.done = true;
    }
    for (auto& c : clients)
      if (c.done) ::close(c.fd);
    std::erase_if(clients, [](const Client& c) { return c.done; });

    if (r > 0 && (fds[0].revents & POLLIN)) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // Only processes of the same user may hand over.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid())
          clients.push_back({fd, {}, SteadyClock::now() + CLIENT_LIMIT});
        else
          ::close(fd);
      }
    }
    if (on_second_)
      for (auto& h : arrived) on_second_(std::move(h));
  }
  for (auto& c : clients) ::close(c.fd);
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const fs::path& folder, const Handover& self,
                                                        OnSecond on_second, std::chrono::milliseconds wait) {
  const fs::path lock_path = folder / "pelimo.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Error(os_text(errno)).context("couldn't open the instance lock");
  const auto sock = socket_path(folder);

  const std::string line = encode_handover(self);
  const auto deadline = SteadyClock::now() + wait;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // We are the instance, also when later launches cannot reach us.
      if (!sock.ok())
        return Outcome(std::unique_ptr<Primary>(new Primary(lock_fd, -1, {}, std::move(on_second),
                                                            sock.error().chain())));
      auto listening = listen_at(sock.value());
      if (auto* why = std::get_if<std::string>(&listening))
        return Outcome(std::unique_ptr<Primary>(new Primary(
            lock_fd, -1, {}, std::move(on_second), fmt::format("couldn't listen on {}: {}", sock->string(), *why))));
      return Outcome(std::unique_ptr<Primary>(
          new Primary(lock_fd, std::get<int>(listening), sock.value(), std::move(on_second), {})));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const std::string why = os_text(errno);
      ::close(lock_fd);
      return Error(why).context("couldn't take the instance lock");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (sock.ok() && hand_over(sock.value(), line, std::clamp(left, 1ms, kAttemptLimit))) {
      ::close(lock_fd);
      return Outcome(HandedOver{});
    }
    // The running instance is still starting, or busy: try again until the deadline.
    if (SteadyClock::now() >= deadline) {
      ::close(lock_fd);
      return Error("another instance of Pelimo is running but did not answer");
    }
    std::this_thread::sleep_for(25ms);
  }
}

}  // namespace pelimo::desktop
