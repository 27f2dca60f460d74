/*
 * Receives the browser's redirect over a loopback TCP socket and hands back the authorization code
 * it carries. open() already listens when it returns, so a connection made before wait_for_code()
 * starts accepting waits in the kernel's queue. wait_for_code() then takes one connection at a
 * time, reads its request once, and either answers 404 and goes on or answers a page and ends. The
 * RedirectListener owns the descriptor, and -1 marks one that is closed or moved from.
 */
#include "meetings/calendar/redirect_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "util/unicode.h"
#include "util/url.h"

namespace pelimo::calendar {

namespace {

// Reads errno, so it has to run before any other call that may change it.
Error system_error() { return Error(std::strerror(errno)); }

// The decoded query of the request line's target; empty when it does not
// parse or names another path than the redirect address's bare "/", which is
// all a browser following the redirect asks for (an icon request is not).
std::map<std::string, std::string> query_of(const std::string& request) {
  const auto words = text::split_white_space(request);
  const std::string target = words.size() > 1 ? std::string(words[1]) : std::string();
  std::map<std::string, std::string> params;
  // For "GET /?code=a&state=b HTTP/1.1" the target is "/?code=a&state=b"; the scheme and host in
  // front only make it a complete address for the parser.
  const auto parsed = url::parse("http://localhost" + target);
  if (!parsed || !parsed->query() || parsed->path() != "/") return params;
  for (auto& [name, value] : url::form_decode(*parsed->query())) params[name] = value;
  return params;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection the
// browser has closed into an error instead of a SIGPIPE that would end the process. A failed send
// is dropped, since the sign-in's result doesn't depend on the page.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

constexpr std::string_view NOT_FOUND = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string page(bool accepted) {
  const std::string fragment =
      accepted ? "<h2>You're connected.</h2><p>You can close this tab and go back to Pelimo.</p>"
               : "<h2>That didn't work.</h2><p>Close this tab and try connecting again in Pelimo.</p>";
  const std::string body =
      "<!doctype html><meta charset=utf-8><title>Pelimo</title><body "
      "style=\"font-family:system-ui;padding:48px;background:#0e0c12;color:#eee\">" +
      fragment + "</body>";
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

}  // namespace

Result<RedirectListener> RedirectListener::open() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return system_error();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname() below writes it back into addr in
  // network byte order, hence the ntohs().
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before ::close(), which may overwrite errno.
    Error e = system_error();
    ::close(fd);
    return e;
  }
  return RedirectListener(fd, ntohs(addr.sin_port));
}

// The source is left with -1, so its destructor closes nothing and the descriptor is closed once.
RedirectListener::RedirectListener(RedirectListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

RedirectListener::~RedirectListener() { close(); }

void RedirectListener::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<std::string> wait_for_code(RedirectListener& listener, const std::string& state,
                                  std::chrono::milliseconds patience) {
  struct Closer {
    RedirectListener& l;
    ~Closer() { l.close(); }
  } closer{listener};
  const int fd = listener.fd_;
  if (fd < 0) return Error("the sign-in listener is closed");
  const int flags = ::fcntl(fd, F_GETFL);
  // A blocking accept could wait past the deadline; this way it returns at once and the loop can
  // look at the clock.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return system_error();
  const auto deadline = std::chrono::steady_clock::now() + patience;

  for (;;) {
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (std::chrono::steady_clock::now() >= deadline) return Error("Sign-in timed out. Try connecting again.");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return system_error();
    }
    struct ConnCloser {
      int fd;
      ~ConnCloser() { ::close(fd); }
    } conn_closer{conn};

    // Accepted sockets do not inherit O_NONBLOCK on Linux; the read waits at most 5 s.
    timeval five{5, 0};
    (void)::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    char buf[8192];
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    // A closed connection (0) or a timed-out read (-1) becomes an empty request, which ends in the
    // 404 below.
    const std::string request = text::well_formed(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
    const auto params = query_of(request);

    const bool has_code = params.count("code") > 0;
    if (!has_code && params.count("error") == 0) {
      send_all(conn, NOT_FOUND);
      continue;
    }
    const auto st = params.find("state");
    // The state ties the redirect to this sign-in. A code with another state ends the wait just as
    // a provider's error does.
    const bool accepted = has_code && st != params.end() && st->second == state;
    send_all(conn, page(accepted));
    if (!accepted) return Error("Sign-in was cancelled.");
    return params.at("code");
  }
}

}  // namespace pelimo::calendar
