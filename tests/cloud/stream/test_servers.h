#pragma once
// Servers for the streaming client's tests, all on 127.0.0.1 and an
// ephemeral port, run by one io_context on a background thread:
//  - ListenServer: the stand-in's "/v1/listen" module behind a plain acceptor,
//    which fails the test at its end when it refused what the client sent;
//  - StallingServer: accepts and never answers, or upgrades and never reads;
//  - TlsServer: a small wss service with a certificate from the test root.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud/stream/transcribe.h"
#include "listen.h"
#include "support/standin_refusals.h"

namespace pelimo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One io_context on its own thread for the servers and the client alike.
class Loop {
 public:
  Loop() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Loop() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

  // Runs one transcription to its end (or fails the test after `limit`).
  Result<cloud::Heard> transcribe(cloud::StreamService service, audio::ChunkReceiver audio,
                                  cloud::StreamRequest request, cloud::StreamLimits limits = {},
                                  std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto f = asio::co_spawn(io_, cloud::transcribe(std::move(service), std::move(audio), std::move(request), limits),
                            asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) return Error("test: the call did not return");
    return f.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Accepts connections and hands each to `serve` as a tcp_stream.
template <class Serve>
unsigned short accept_forever(asio::io_context& io, Serve serve, std::shared_ptr<std::atomic<int>> accepted) {
  auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  unsigned short port = acceptor->local_endpoint().port();
  asio::co_spawn(
      io,
      [acceptor, serve, accepted]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] = co_await acceptor->async_accept(use_tuple);
          if (ec) co_return;
          ++*accepted;
          asio::co_spawn(acceptor->get_executor(), serve(std::move(socket)), asio::detached);
        }
      },
      asio::detached);
  return port;
}

// The servers' state is shared with their coroutines, which may outlive the
// server objects until the loop stops.
class ListenServer {
 public:
  // The one session it knows.
  static constexpr const char* TOKEN = "tok-1";

  explicit ListenServer(Loop& loop) {
    state_->session_valid = [](const std::string& token) { return token == TOKEN; };
    state_->problems = problems_.get();
    port_ = accept_forever(
        loop.io(),
        [state = state_, problems = problems_](tcp::socket socket) -> asio::awaitable<void> {
          beast::tcp_stream stream(std::move(socket));
          beast::flat_buffer buffer;
          http::request<http::string_body> request;
          auto [ec, n] = co_await http::async_read(stream, buffer, request, use_tuple);
          if (ec) co_return;
          co_await standin::listen::serve(std::move(stream), std::move(request), *state);
        },
        accepted_);
  }
  ~ListenServer() { expect_no_refusals(); }
  ListenServer(const ListenServer&) = delete;
  ListenServer& operator=(const ListenServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return *accepted_; }
  // What the server refused of the client's requests and messages.
  json::Value problems() const { return problems_->list(); }
  // Fails the test when the server refused anything since the last check,
  // listing what, and forgets it. A test that provokes a refusal asserts it
  // and forgets it with `forget_refusals`.
  void expect_no_refusals() const {
    pelimo::testing::expect_no_refusals(problems_->list(), "the stand-in's streaming socket");
    problems_->clear();
  }
  void forget_refusals() const { problems_->clear(); }

  void script(json::Value s) {
    std::lock_guard lock(state_->mu);
    state_->script = std::move(s);
  }
  // The `n`th recorded session (from 0), waiting briefly for it to finish.
  json::Value session(std::size_t n = 0) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(state_->mu);
        if (state_->sessions.size() > n) return state_->sessions[n];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }

 private:
  std::shared_ptr<standin::Problems> problems_ = std::make_shared<standin::Problems>();
  std::shared_ptr<standin::listen::State> state_ = std::make_shared<standin::listen::State>();
  unsigned short port_ = 0;
  std::shared_ptr<std::atomic<int>> accepted_ = std::make_shared<std::atomic<int>>(0);
};

// Accepts and then stalls: before answering the upgrade, or after it, never
// reading again.
class StallingServer {
 public:
  StallingServer(Loop& loop, bool upgrade) {
    port_ = accept_forever(
        loop.io(),
        [held = held_, upgrade](tcp::socket socket) -> asio::awaitable<void> {
          auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(socket));
          held->push_back(ws);
          if (!upgrade) co_return;
          co_await ws->async_accept(use_tuple);
        },
        std::make_shared<std::atomic<int>>(0));
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  unsigned short port_ = 0;
  // Touched on the loop's thread only.
  std::shared_ptr<std::vector<std::shared_ptr<websocket::stream<beast::tcp_stream>>>> held_ =
      std::make_shared<std::vector<std::shared_ptr<websocket::stream<beast::tcp_stream>>>>();
};

// wss: reads the start message and everything up to the flush, then answers
// with one summary whose text is "secure" and closes.
class TlsServer {
 public:
  TlsServer(Loop& loop, const std::string& cert_pem, const std::string& key_pem)
      : tls_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server)) {
    tls_->use_certificate_chain(asio::buffer(cert_pem));
    tls_->use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
    port_ = accept_forever(
        loop.io(),
        [tls = tls_](tcp::socket socket) -> asio::awaitable<void> {
          websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(socket), *tls);
          auto [hec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple);
          if (hec) co_return;
          auto [aec] = co_await ws.async_accept(use_tuple);
          if (aec) co_return;
          for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (ec) co_return;
            if (ws.got_text() && beast::buffers_to_string(buffer.data()).find(R"("type":"flush")") != std::string::npos)
              break;
          }
          std::string summary = R"({"type":"summary","cost":0,"balance":0,"turn":"tls","text":"secure"})";
          co_await ws.async_write(asio::buffer(summary), use_tuple);
          co_await ws.async_close(websocket::close_code::normal, use_tuple);
        },
        std::make_shared<std::atomic<int>>(0));
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }

 private:
  std::shared_ptr<asio::ssl::context> tls_;
  unsigned short port_ = 0;
};

}  // namespace pelimo::testing
