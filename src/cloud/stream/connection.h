#pragma once
// The WebSocket to the service's "/v1/listen": plain for a "http" origin,
// TLS for "https", with the session and workspace headers on the opening
// request. One reader and one writer may be busy at once; all calls must come
// from one strand.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "util/error.h"

namespace pelimo::cloud::stream {

// Where the socket is: the origin with its first "http" made "ws", followed
// by "/v1/listen".
struct Address {
  bool secure = false;
  std::string host;         // without brackets, for resolving and TLS names
  std::string port;
  std::string host_header;  // as the origin writes it
  std::string target;       // path of the opening request
};
Result<Address> listen_address(std::string_view origin);

// The root certificates TLS trusts: the given PEM text, else the public
// roots the program carries (public_roots.h), never the system's trust settings.
struct TlsRoots {
  std::optional<std::string> pem;
};

struct OpenRequest {
  Address address;
  std::string token;
  std::uint64_t workspace = 0;  // sent as "X-Workspace-Id" unless 0
  TlsRoots roots;
  std::chrono::milliseconds open_limit{10000};   // connect, TLS and the upgrade together
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write_binary(const std::vector<std::uint8_t>& bytes) = 0;
  // One whole message; `is_text` tells text from binary.
  virtual boost::asio::awaitable<boost::system::error_code> read(boost::beast::flat_buffer& buffer, bool& is_text) = 0;
  // Sends a close frame (when none went out) and waits for the answer within
  // the close limit.
  virtual boost::asio::awaitable<void> close() = 0;
  // Closes the connection at once, without a close frame; pending reads fail.
  virtual void drop() = 0;
  // Limits once open: a peer that sends nothing (not even an answer to the
  // keep-alive pings) for `idle` is cut off; a close waits at most `close`.
  virtual void set_running_limits(std::chrono::milliseconds idle, std::chrono::milliseconds close) = 0;
};

// The header-value check of the session token: no control character other
// than tab, and no DEL.
bool valid_header_value(std::string_view value);

// Opens the socket on `strand`. Fails with "Please sign in to Pelimo again."
// when the service answers the upgrade with 401, and with "Couldn't reach
// Pelimo. Check your connection." on every other failure.
boost::asio::awaitable<Result<std::shared_ptr<Connection>>> open(boost::asio::any_io_executor strand,
                                                                 const OpenRequest& request);

// How a socket-layer error reads in a failure sentence.
Error socket_error(const boost::system::error_code& ec);

}  // namespace pelimo::cloud::stream
