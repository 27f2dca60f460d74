/*
 * Opens a WebSocket over plain TCP or TLS and wraps it so that callers use one interface for both.
 * `listen_address` splits an API origin into its parts, `open` picks the stream type from them,
 * and `open_as` runs `handshake`: resolve, connect, TLS where needed, then the upgrade. The TCP
 * layer's timer limits connecting and TLS, and the WebSocket layer's own timer takes over for the
 * upgrade. After that no idle limit applies until `set_running_limits` sets one.
 */
#include "cloud/stream/connection.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "cloud/stream/public_roots.h"
#include "util/use_tuple.h"

namespace pelimo::cloud::stream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;

namespace {


Error unreachable() { return Error("Couldn't reach Pelimo. Check your connection."); }

// One implementation for both stream types. Writes are not queued, and Beast allows one pending
// write and one pending read at a time, so the caller must await a write before starting the next.
// The bytes given to a write must stay alive until it completes.
template <class Ws>
class BeastConnection final : public Connection {
 public:
  // `args` go to the stream's constructor: the strand for a plain stream, the strand and the TLS
  // context for a secure one.
  template <class... Args>
  explicit BeastConnection(std::shared_ptr<asio::ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }

  asio::awaitable<boost::system::error_code> write_text(std::string_view text) override {
    // The text or binary mode sticks to the stream, so each write sets it; otherwise text sent
    // after audio would go out as binary.
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), use_tuple);
    co_return ec;
  }

  asio::awaitable<boost::system::error_code> write_binary(const std::vector<std::uint8_t>& bytes) override {
    ws_.binary(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(bytes), use_tuple);
    co_return ec;
  }

  asio::awaitable<boost::system::error_code> read(beast::flat_buffer& buffer, bool& is_text) override {
    // Beast appends one whole message to `buffer`, so the caller must consume the old content to
    // see the new message alone.
    auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
    is_text = ws_.got_text();
    co_return ec;
  }

  asio::awaitable<void> close() override {
    if (!ws_.is_open()) co_return;
    // Sends a close frame without a reason code and waits for the peer's. The outcome is dropped
    // because the connection is finished either way.
    auto [ec] = co_await ws_.async_close(websocket::close_code::none, use_tuple);
    (void)ec;
  }

  void drop() override {
    boost::system::error_code ignored;
    // Closes the socket at once, without a close frame or TLS shutdown; operations still pending
    // end with an error. The error argument keeps `close` from throwing.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void set_running_limits(std::chrono::milliseconds idle, std::chrono::milliseconds close) override {
    websocket::stream_base::timeout t;
    // Beast applies the handshake time-out to the closing handshake too, which is why `close` goes
    // here. With pings on, a ping goes out after half the idle time: an idle limit of 20 s means
    // one after 10 s of silence.
    t.handshake_timeout = close;
    t.idle_timeout = idle;
    t.keep_alive_pings = true;
    ws_.set_option(t);
  }

 private:
  // Members are destroyed in reverse order, so this must stay declared before `ws_`.
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  Ws ws_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Verifies the peer's certificate chain against the given roots, which replace the public ones and
// are not added to them. The host name is checked per stream, in `handshake`.
Result<std::shared_ptr<asio::ssl::context>> tls_context(const TlsRoots& roots) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_verify_mode(asio::ssl::verify_peer, ec);
  if (!ec) {
    const std::string_view pem = roots.pem ? std::string_view(*roots.pem) : public_roots();
    ctx->add_certificate_authority(asio::buffer(pem.data(), pem.size()), ec);
  }
  if (ec) return Error(ec.message());
  return ctx;
}

// Connect, TLS (for wss) and the upgrade; the status of a refused upgrade is
// left in `response`.
template <class Ws>
asio::awaitable<boost::system::error_code> handshake(BeastConnection<Ws>& conn, const OpenRequest& request,
                                                     websocket::response_type& response) {
  const Address& a = request.address;
  auto& ws = conn.ws();
  auto& tcp_layer = beast::get_lowest_layer(ws);
  tcp::resolver resolver(ws.get_executor());
  // One deadline, started before the name lookup and shared by the connect and the TLS handshake;
  // time spent resolving leaves less for those two.
  tcp_layer.expires_after(request.open_limit);
  auto [rec, endpoints] = co_await resolver.async_resolve(a.host, a.port, use_tuple);
  if (rec) co_return rec;
  auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (cec) co_return cec;
  // Decided at compile time, because a plain stream has no TLS layer for this block to use.
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto& tls = ws.next_layer();
    // Tells the server which host is wanted, so that it can present the matching certificate. This
    // and the verify callback must be set before the TLS handshake; without the callback a valid
    // certificate for another host would pass.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()))
      co_return boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    tls.set_verify_callback(asio::ssl::host_name_verification(a.host));
    auto [tec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tec) co_return tec;
  }
  // The WebSocket layer keeps its own timer from here on.
  tcp_layer.expires_never();
  // The upgrade gets a fresh `open_limit`: with 5 s, connecting and TLS may use 5 s and the
  // upgrade another 5 s.
  websocket::stream_base::timeout t;
  t.handshake_timeout = request.open_limit;
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  // Copied because the stream keeps the decorator, which must not refer to a `request` that may be
  // gone by then.
  std::string token = request.token;
  std::uint64_t workspace = request.workspace;
  ws.set_option(websocket::stream_base::decorator([token, workspace](websocket::request_type& req) {
    req.set(http::field::authorization, "Bearer " + token);
    if (workspace != 0) req.set("X-Workspace-Id", std::to_string(workspace));
  }));
  auto [hec] = co_await ws.async_handshake(response, a.host_header, a.target, use_tuple);
  co_return hec;
}

template <class Ws, class... Args>
asio::awaitable<Result<std::shared_ptr<Connection>>> open_as(const OpenRequest& request,
                                                             std::shared_ptr<asio::ssl::context> tls, Args&&... args) {
  auto conn = std::make_shared<BeastConnection<Ws>>(std::move(tls), std::forward<Args>(args)...);
  websocket::response_type response;
  auto ec = co_await handshake(*conn, request, response);
  if (ec) {
    conn->drop();
    // A response that was never filled in has Beast's default status 200, so failures before the
    // upgrade fall through to the general sentence.
    if (response.result_int() == 401) co_return Error("Please sign in to Pelimo again.");
    co_return unreachable();
  }
  co_return std::shared_ptr<Connection>(std::move(conn));
}

}  // namespace

Result<Address> listen_address(std::string_view origin) {
  std::string url(origin);
  // Replacing just "http" leaves a following "s" in place, so "https" becomes "wss" and "http"
  // becomes "ws".
  if (auto at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  url += "/v1/listen";
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return Error(fmt::format("invalid address {}", url));
  Address a;
  std::string scheme = url.substr(0, scheme_end);
  if (scheme == "wss")
    a.secure = true;
  else if (scheme != "ws")
    return Error(fmt::format("unsupported scheme {}", scheme));
  std::string rest = url.substr(scheme_end + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (auto userinfo = authority.rfind('@'); userinfo != std::string::npos) authority.erase(0, userinfo + 1);
  // The Host header keeps port and brackets, while `host` loses both: "[::1]:9000" gives the host
  // "::1" and the port "9000". The bracket case comes first because the colons inside an IPv6
  // address would mislead the search for the port.
  a.host_header = authority;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Error(fmt::format("invalid address {}", url));
    a.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    a.host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  } else {
    a.host = authority;
  }
  if (a.host.empty()) return Error(fmt::format("invalid address {}", url));
  // Also covers an authority that ends in a bare colon, where the port is empty.
  a.port = port.empty() ? (a.secure ? "443" : "80") : port;
  return a;
}

// Refuses control characters other than tab, so a value cannot end its header line early. Bytes
// from 0x80 up pass, and so does an empty value.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

asio::awaitable<Result<std::shared_ptr<Connection>>> open(asio::any_io_executor strand, const OpenRequest& request) {
  if (!request.address.secure) co_return co_await open_as<PlainWs>(request, nullptr, strand);
  auto tls = tls_context(request.roots);
  if (!tls) co_return unreachable();
  auto ctx = *tls;
  // The context is passed twice: as a shared pointer for the connection to own, and as a reference
  // for the stream's constructor.
  co_return co_await open_as<TlsWs>(request, ctx, strand, *ctx);
}

Error socket_error(const boost::system::error_code& ec) {
  // Beast's categories share this prefix, so a test on the start covers "boost.beast.websocket" as
  // well. System errors such as a connection reset become IO errors.
  std::string_view category = ec.category().name();
  if (category.rfind("boost.beast", 0) == 0) return Error("WebSocket protocol error: " + ec.message());
  return Error("IO error: " + ec.message());
}

}  // namespace pelimo::cloud::stream
