#pragma once
// The stand-in service's streaming transcription socket ("/v1/listen").
// The stand-in's HTTP server owns the connection handling and the control
// routes; this module serves the WebSocket sessions.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "problems.h"
#include "util/json.h"

namespace pelimo::standin::listen {

// Shared between the server's control routes and the sessions.
struct State {
  std::mutex mu;
  // Set whole by "POST /__control/listen" (the request body as JSON).
  json::Value script = json::Value::object();
  // One entry per finished session, answered by "GET /__control/listen".
  json::Value sessions = json::Value::array();
  // Audio bytes received by every session so far, finished or not.
  std::uint64_t audio_bytes = 0;
  // Whether a bearer token is a session; any token passes when unset.
  std::function<bool(const std::string&)> session_valid;
  // Where refused upgrades and messages are logged, when set.
  Problems* problems = nullptr;
};

// Serves one session on a connection whose WebSocket upgrade request for
// "/v1/listen" has been read (headers included) but not answered.
boost::asio::awaitable<void> serve(boost::beast::tcp_stream stream,
                                   boost::beast::http::request<boost::beast::http::string_body> request,
                                   State& state);

}  // namespace pelimo::standin::listen
