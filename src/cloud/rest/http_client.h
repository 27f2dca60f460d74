#pragma once
// The one HTTP client of the process. Every service call goes through it; copies
// of the shared pointer share its connections. Transfers run on one libcurl
// multi handle driven by a worker thread of the client's own, and complete on
// the executor of whoever awaits them.
//
// The client follows no redirects unless a request asks for it, and takes
// proxies from the environment (http_proxy, https_proxy, no_proxy), as
// libcurl does by default. A body may also be read piece by piece as it
// arrives (`HttpClient::stream`), for downloads too large to hold in memory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace pelimo::cloud {

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", "HEAD"
  std::string url;
  // Sent in this order after the client's own (Host, Accept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // For the whole exchange, from connecting until the body has been read; 0 means none.
  std::chrono::milliseconds timeout{0};
  // Follows up to 10 redirects, over http and https only.
  bool follow_redirects = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
  // False when the status and headers arrived but the body could not be read
  // to its end (a dropped connection, the time-out).
  bool body_complete = true;
};

// A response, or the transport's error when no status arrived at all.
using HttpOutcome = Result<HttpResponse>;

namespace detail {
struct StreamState;
}

// One exchange whose body is read piece by piece. The transfer waits while
// a megabyte lies unread, so the body never piles up in memory. Dropping
// the stream ends the transfer. The client must outlive its streams.
class HttpStream {
 public:
  explicit HttpStream(std::shared_ptr<detail::StreamState> state);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // The status of the final answer (after any redirects it follows), or the
  // transport's error when no answer arrived.
  boost::asio::awaitable<Result<std::uint16_t>> status();
  // The next piece of the body: never empty while the body goes on, empty at
  // its end, or the transport's error when it broke off.
  boost::asio::awaitable<Result<std::string>> next();

 private:
  std::shared_ptr<detail::StreamState> state_;
};

class HttpClient {
 public:
  struct Options {
    // The service's API origin: scheme and host, no path, no trailing slash.
    std::string api_origin;
    // Time-out of a REST call through `cloud::request`.
    std::chrono::milliseconds rest_timeout{std::chrono::seconds(20)};
    // Time-out of the notes-session calls.
    std::chrono::milliseconds notes_timeout{std::chrono::seconds(90)};
    // The IANA name of the local time zone, or none when it cannot be read.
    std::function<std::optional<std::string>()> time_zone;
  };

  // The build's API origin, the production time-outs and the system's time zone.
  HttpClient();
  explicit HttpClient(Options options);
  virtual ~HttpClient();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const Options& options() const { return options_; }

  // Performs one exchange; completes on the awaiting coroutine's executor.
  boost::asio::awaitable<HttpOutcome> send(HttpRequest request);

  // Starts one exchange whose body is read through the stream; the stream's
  // waits complete on the awaiting coroutine's executor.
  std::unique_ptr<HttpStream> stream(HttpRequest request);

  using Done = std::function<void(HttpOutcome)>;

 protected:
  // Starts one exchange and calls `done` exactly once, from any thread.
  // Test doubles override this.
  virtual void start(HttpRequest request, Done done);

 private:
  struct Engine;
  Options options_;
  std::once_flag engine_once_;
  std::unique_ptr<Engine> engine_;
};

// Options with the build's API origin, the production time-outs and the system's time zone.
HttpClient::Options default_options();

}  // namespace pelimo::cloud
