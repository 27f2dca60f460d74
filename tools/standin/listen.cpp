// The stand-in's "/v1/listen": checks the opening request and the start
// message, counts the audio, answers with the scripted messages and records
// every session.
//
// Script ("POST /__control/listen"), every key optional:
//   "reject":            HTTP status to answer the upgrade with (e.g. 401, 500)
//   "on_audio":          messages sent once, after the first audio frame
//   "on_flush":          messages sent after the flush (default: an empty final
//                        transcript and a summary)
//   "delay_ms":          wait before answering the flush
//   "close_after_flush": close once the flush is answered (default true)
//   "close_after_bytes": close as soon as this many audio bytes arrived
//   "silent":            answer nothing, close nothing
//   "keep_audio":        record the audio (base64) and each frame's size
// The opening request needs a bearer token that is a session (401 otherwise);
// a wrong start or flush message, audio before the start or an audio frame of
// an odd length ends the session with an "error" message and is logged as a
// problem.
// Each session's record: the opening request's "authorization" and
// "workspace" headers, "start"/"start_text", "flush"/"flush_text",
// "close_message" (and "close_message_ms" after the flush), "audio_bytes",
// "audio_frames", "answer_ms" (time spent answering the flush), "closed_by",
// "error" when something was wrong, "rejected" for a refused upgrade.
// A message given as an object is sent as compact JSON; a string is sent as
// it stands, so that unreadable messages can be scripted too.
#include "listen.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "util/base64.h"
#include "util/use_tuple.h"

namespace pelimo::standin::listen {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

using Ws = websocket::stream<beast::tcp_stream>;

// Why a start message is not acceptable, or nothing.
std::optional<std::string> check_start(const std::string& text, const json::Value& msg) {
  if (!msg.is_object()) return "not an object";
  if (json::compact(msg) != text) return "not compact JSON with its keys in ascending order";
  static const std::vector<std::string> keys = {"format", "keyterms", "language", "sampleRate", "type"};
  for (const auto& k : keys)
    if (!msg.contains(k)) return fmt::format("missing \"{}\"", k);
  if (msg.size() != keys.size()) return "unexpected members";
  if (msg["type"] != "start") return "\"type\" is not \"start\"";
  if (!msg["language"].is_string()) return "\"language\" is not a string";
  if (!msg["sampleRate"].is_number_unsigned() || msg["sampleRate"].get<std::uint64_t>() == 0 ||
      msg["sampleRate"].get<std::uint64_t>() > 16000)
    return "\"sampleRate\" is not a rate from 1 to 16000";
  const auto& terms = msg["keyterms"];
  if (!terms.is_array() || terms.size() > 50) return "\"keyterms\" is not a list of at most 50";
  for (const auto& t : terms)
    if (!t.is_string()) return "\"keyterms\" holds a non-string";
  const auto& format = msg["format"];
  if (format.is_null()) return std::nullopt;
  if (!format.is_object() || format.size() != 5) return "\"format\" is not null or a format object";
  for (const char* k : {"app", "level", "translateTo"})
    if (!format.contains(k) || !format[k].is_string()) return fmt::format("\"format.{}\" is not a string", k);
  for (const char* k : {"snippetTriggers", "vocabulary"}) {
    if (!format.contains(k) || !format[k].is_array()) return fmt::format("\"format.{}\" is not a list", k);
    for (const auto& t : format[k])
      if (!t.is_string()) return fmt::format("\"format.{}\" holds a non-string", k);
  }
  return std::nullopt;
}

std::string text_of(const json::Value& message) {
  return message.is_string() ? message.get<std::string>() : json::compact(message);
}

std::vector<std::string> texts_of(const json::Value& messages) {
  std::vector<std::string> out;
  if (messages.is_array())
    for (const auto& m : messages) out.push_back(text_of(m));
  return out;
}

asio::awaitable<bool> send_all(Ws& ws, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
    if (ec) co_return false;
  }
  co_return true;
}

json::Value default_answer(std::size_t session) {
  return json::Value::array({
      json::Value{{"type", "transcript"}, {"text", ""}, {"final", true}, {"flushed", true}},
      json::Value{{"type", "summary"}, {"turn", fmt::format("standin-{}", session)}, {"cost", 0}, {"balance", 0}},
  });
}

template <class T>
T get_or(const json::Value& script, const char* key, T fallback) {
  auto it = script.find(key);
  if (it == script.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const std::exception&) {
    return fallback;
  }
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, unsigned version, unsigned status, std::string why) {
  http::response<http::string_body> res{static_cast<http::status>(status), version};
  res.set(http::field::content_type, "application/json");
  res.body() = json::compact(json::Value{{"error", std::move(why)}});
  res.keep_alive(false);
  res.prepare_payload();
  co_await http::async_write(stream, res, use_tuple);
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

// What to do after a message from the client.
struct Step {
  std::vector<std::string> send;
  std::chrono::milliseconds delay{0};  // before sending
  bool close = false;                  // after sending
  bool answered_flush = false;
};

// The bookkeeping of one session; the coroutine below only moves bytes.
class Session {
 public:
  Session(const json::Value& script, std::size_t number, const http::request<http::string_body>& request,
          const std::function<bool(const std::string&)>& session_valid)
      : script_(script) {
    silent_ = get_or<bool>(script, "silent", false);
    keep_audio_ = get_or<bool>(script, "keep_audio", false);
    close_after_flush_ = get_or<bool>(script, "close_after_flush", true);
    close_after_bytes_ = get_or<std::uint64_t>(script, "close_after_bytes", 0);
    delay_ = std::chrono::milliseconds(get_or<std::int64_t>(script, "delay_ms", 0));
    on_flush_ = script.contains("on_flush") ? script["on_flush"] : default_answer(number);
    auto header = [&](auto field) -> json::Value {
      auto it = request.find(field);
      return it == request.end() ? json::Value(nullptr) : json::Value(std::string(it->value()));
    };
    record_["authorization"] = header(http::field::authorization);
    record_["workspace"] = header("X-Workspace-Id");
    record_["start"] = nullptr;
    record_["flush"] = nullptr;
    record_["close_message"] = false;
    std::string auth = record_["authorization"].is_string() ? record_["authorization"].get<std::string>() : "";
    reject_ = get_or<unsigned>(script, "reject", 0);
    if (auth.rfind("Bearer ", 0) != 0 || auth.size() == 7) {
      reject_ = 401;
      problem_ = "the upgrade carries no bearer token";
    } else if (session_valid && !session_valid(auth.substr(7))) {
      reject_ = 401;
      problem_ = "the bearer token is no session";
    }
    if (reject_ != 0) record_["rejected"] = reject_;
  }

  // What the client did wrong, once something was: the session then ends.
  const std::optional<std::string>& problem() const { return problem_; }

  unsigned reject() const { return reject_; }
  std::string reject_reason() const { return reject_ == 401 ? "Not signed in" : "Scripted failure"; }

  Step on_binary(const std::string& bytes) {
    Step step;
    if (record_["start"].is_null()) return refuse("audio before the start message");
    if (bytes.size() % 2 != 0) return refuse("an audio frame of an odd number of bytes");
    bytes_ += bytes.size();
    ++frames_;
    if (keep_audio_) {
      audio_ += bytes;
      frame_bytes_.push_back(bytes.size());
    }
    if (close_after_bytes_ != 0 && bytes_ >= close_after_bytes_) {
      step.close = true;
      return step;
    }
    if (!answered_audio_ && !silent_) {
      answered_audio_ = true;
      step.send = texts_of(script_.value("on_audio", json::Value::array()));
    }
    return step;
  }

  Step on_text(const std::string& text) {
    Step step;
    auto parsed = json::parse(text);
    if (record_["start"].is_null()) {
      std::optional<std::string> bad = parsed ? check_start(text, *parsed) : std::optional<std::string>("not JSON");
      record_["start_text"] = text;
      if (bad) return refuse("bad start message: " + *bad);
      record_["start"] = *parsed;
      return step;
    }
    if (parsed && parsed->is_object() && parsed->value("type", std::string()) == "flush") {
      record_["flush"] = *parsed;
      record_["flush_text"] = text;
      // The same format object as the start's, compact, keys in order.
      const json::Value expected = {{"format", record_["start"]["format"]}, {"type", "flush"}};
      if (text != json::compact(expected)) return refuse("bad flush message: not " + json::compact(expected));
      flushed_at_ = std::chrono::steady_clock::now();
      if (silent_) return step;
      step.send = texts_of(on_flush_);
      step.delay = delay_;
      step.close = close_after_flush_;
      step.answered_flush = true;
      return step;
    }
    if (text == R"({"type":"close"})") {
      record_["close_message"] = true;
      if (flushed_at_) record_["close_message_ms"] = since(*flushed_at_);
      step.close = !silent_;
      return step;
    }
    record_["unexpected"] = text;
    return refuse("an unexpected text message");
  }

  void answered() {
    if (flushed_at_) record_["answer_ms"] = since(*flushed_at_);
  }
  void error(const std::string& what) { record_["error"] = what; }
  void closed_by_server() { closed_by_server_ = true; }

  json::Value finish() {
    record_["audio_bytes"] = bytes_;
    record_["audio_frames"] = frames_;
    record_["closed_by"] = closed_by_server_ ? "server" : "client";
    if (keep_audio_) {
      record_["audio"] = base64::encode(audio_);
      record_["frame_bytes"] = frame_bytes_;
    }
    return record_;
  }

 private:
  static double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  }

  // Ends the session with an "error" message that says why.
  Step refuse(std::string why) {
    Step step;
    record_["error"] = why;
    problem_ = why;
    if (!silent_) step.send = {json::compact(json::Value{{"type", "error"}, {"message", why}})};
    step.close = true;
    return step;
  }

  json::Value script_;
  std::optional<std::string> problem_;
  json::Value record_ = json::Value::object();
  json::Value on_flush_;
  bool silent_ = false, keep_audio_ = false, close_after_flush_ = true, answered_audio_ = false;
  bool closed_by_server_ = false;
  std::uint64_t close_after_bytes_ = 0, bytes_ = 0, frames_ = 0;
  std::chrono::milliseconds delay_{0};
  unsigned reject_ = 0;
  std::string audio_;
  json::Value frame_bytes_ = json::Value::array();
  std::optional<std::chrono::steady_clock::time_point> flushed_at_;
};

}  // namespace

asio::awaitable<void> serve(beast::tcp_stream stream, http::request<http::string_body> request, State& state) {
  json::Value script;
  std::size_t number = 0;
  {
    std::lock_guard lock(state.mu);
    script = state.script;
    number = state.sessions.size() + 1;
  }
  Session session(script, number, request, state.session_valid);
  auto finish = [&] {
    if (session.problem() && state.problems) state.problems->add("GET /v1/listen", *session.problem());
    json::Value record = session.finish();
    std::lock_guard lock(state.mu);
    state.sessions.push_back(std::move(record));
  };

  if (session.reject() != 0) {
    finish();
    co_await refuse(stream, request.version(), session.reject(), session.reject_reason());
    co_return;
  }

  // Answers go out as they are written, not held back for the client's
  // acknowledgement of the previous one.
  beast::error_code ignored;
  stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  Ws ws(std::move(stream));
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) {
    session.error(ec.message());
    finish();
    co_return;
  }

  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) {
      if (ec != websocket::error::closed) session.error(ec.message());
      break;
    }
    std::string data = beast::buffers_to_string(buffer.data());
    if (!ws.got_text()) {
      std::lock_guard lock(state.mu);
      state.audio_bytes += data.size();
    }
    Step step = ws.got_text() ? session.on_text(data) : session.on_binary(data);
    if (step.delay.count() > 0) {
      asio::steady_timer timer(ws.get_executor(), step.delay);
      co_await timer.async_wait(use_tuple);
    }
    if (!co_await send_all(ws, step.send)) break;
    if (step.answered_flush) session.answered();
    if (step.close) {
      session.closed_by_server();
      co_await ws.async_close(websocket::close_code::normal, use_tuple);
      break;
    }
  }
  finish();
}

}  // namespace pelimo::standin::listen
