/*
 * Accepts loopback connections and runs a coroutine for each, reading requests one after another
 * until either side ends the connection. A request goes first to the model host, then to the
 * streaming socket if it is an upgrade, then to the control routes, and otherwise through a
 * scripted rule, the calendar providers and the service, in that order. main.cpp runs all of this
 * on one thread, so state without a lock changes only between suspension points; the streaming
 * state has its own mutex, which control routes take before touching it.
 */
#include "server.h"
#include "util/use_tuple.h"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

namespace pelimo::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {


// The target is split at the first question mark: "/me?full=1" gives the path "/me" and the query
// "full=1". The unsplit target is kept too, and repeated header fields each stay as an entry.
Request to_request(const http::request<http::string_body>& msg) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  const auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& field : msg) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = msg.body();
  return r;
}

// Extra headers are set, not added, so one with the name of an earlier header replaces it, the
// content type included.
http::response<http::string_body> to_response(const Reply& reply, unsigned version, bool keep_alive,
                                              bool head = false) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(reply.status);
  res.set(http::field::server, "pelimo-standin");
  // These statuses may not carry a body, and Beast's prepare_payload throws if one is present, so
  // the reply's body and content type are left out.
  const bool bodiless = reply.status == 204 || reply.status == 304 || reply.status < 200;
  if (!bodiless) {
    res.set(http::field::content_type, reply.content_type);
    res.body() = reply.body;
  }
  for (const auto& [k, v] : reply.headers) res.set(k, v);
  res.keep_alive(keep_alive);
  // This derives the length header from the body, so it has to come after the body is set and
  // before HEAD empties it.
  res.prepare_payload();
  if (head) {
    // An answer to HEAD names its length but carries no body.
    const auto length = res.body().size();
    res.body().clear();
    if (!bodiless) res.content_length(length);
  }
  return res;
}

// Only the awaiting connection pauses; the others go on running. Zero or less returns without
// starting a timer.
asio::awaitable<void> sleep_ms(int ms) {
  if (ms <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(use_tuple);
}

}  // namespace

// The acceptor is the first member and binds first, so the later ones can ask for the port
// actually given when 0 was requested. The service is built empty and replaced in the body, once
// its origin can be written with that port. The token callback captures this object, which must
// therefore stay in place while sessions run.
Server::Server(asio::any_io_executor ex, unsigned short port)
    : acceptor_(ex, tcp::endpoint(asio::ip::address_v4::loopback(), port)),
      service_(""),
      hub_(acceptor_.local_endpoint().port()) {
  service_ = Service(fmt::format("http://127.0.0.1:{}", this->port()), &problems_);
  listen_.problems = &problems_;
  listen_.session_valid = [this](const std::string& token) { return service_.has_session(token); };
}

asio::awaitable<void> Server::run() {
  for (;;) {
    // Errors come back as a value instead of an exception, so one failed accept does not end the
    // loop; only a cancelled accept does.
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(acceptor_.get_executor(), connection(std::move(socket)), asio::detached);
  }
}

// The caller must have checked the "/__control/" prefix, which is cut off by length here. A known
// name with an unsupported method falls through to the same 404 as an unknown name.
std::optional<Reply> Server::control_route(const Request& r) {
  const std::string what = r.path.substr(std::string_view("/__control/").size());
  const std::optional<json::Value> body = r.control_json();
  if (what == "requests") {
    if (r.method == "GET") return json_reply(200, control_.received());
    if (r.method == "DELETE") {
      control_.clear_received();
      return json_reply(200, json::Value::object());
    }
  } else if (what == "rules") {
    if (r.method == "POST") {
      if (!body) return error_reply(400, "rules are JSON");
      const json::Value list = body->is_array() ? *body : json::Value::array({*body});
      // All rules are read before any is added, so a bad one in the list leaves the active rules
      // unchanged. The count answered is the total now active, not just those added.
      std::vector<Rule> rules;
      for (const auto& item : list) {
        auto rule = read_rule(item);
        if (!rule) return error_reply(400, rule.error().sentence());
        rules.push_back(std::move(rule).value());
      }
      for (auto& rule : rules) control_.add(std::move(rule));
      return json_reply(200, {{"count", control_.rule_count()}});
    }
    if (r.method == "DELETE") {
      control_.clear_rules();
      return json_reply(200, json::Value::object());
    }
  } else if (what.starts_with("calendar/")) {
    return calendars_.control(r, what.substr(std::string_view("calendar/").size()));
  } else if (what == "problems") {
    if (r.method == "GET") return json_reply(200, problems_.list());
    if (r.method == "DELETE") {
      problems_.clear();
      return json_reply(200, json::Value::object());
    }
  } else if (what == "reset" && r.method == "POST") {
    // The model host is not part of this reset: its folder, faults and records stay until its own
    // routes change them. The streaming state is cleared field by field so that its callback and
    // problem list stay connected.
    control_.clear_rules();
    control_.clear_received();
    problems_.clear();
    service_.reset();
    calendars_.reset();
    std::lock_guard lock(listen_.mu);
    listen_.script = json::Value::object();
    listen_.sessions = json::Value::array();
    listen_.audio_bytes = 0;
    return json_reply(200, json::Value::object());
  } else if (what == "notes") {
    if (r.method == "POST") {
      if (!body) return error_reply(400, "the script is JSON");
      if (auto wrong = service_.script_notes(*body)) return error_reply(400, *wrong);
      return json_reply(200, json::Value::object());
    }
    if (r.method == "GET") return json_reply(200, service_.notes_sessions());
  } else if (what == "logins" && r.method == "GET") {
    return json_reply(200, service_.logins());
  } else if (what == "accounts" && r.method == "GET") {
    return json_reply(200, service_.accounts());
  } else if (what == "sessions" && r.method == "POST") {
    if (!body || !body->is_object() || !body->contains("email") || !(*body)["email"].is_string())
      return error_reply(400, "a session needs an \"email\"");
    std::optional<std::int64_t> balance;
    // Balances are kept in millionths of a dollar, so 2.5 becomes 2500000. Without a number here,
    // the account's balance is left as it is.
    if (body->contains("balance") && (*body)["balance"].is_number())
      balance = static_cast<std::int64_t>((*body)["balance"].get<double>() * 1e6);
    const std::string token =
        service_.open_session((*body)["email"].get<std::string>(), balance, body->value("owner", false));
    return json_reply(200, {{"token", token}});
  } else if (what == "listen/audio" && r.method == "GET") {
    std::lock_guard lock(listen_.mu);
    return json_reply(200, {{"bytes", listen_.audio_bytes}});
  } else if (what == "listen") {
    std::lock_guard lock(listen_.mu);
    if (r.method == "POST") {
      if (!body) return error_reply(400, "the script is JSON");
      listen_.script = *body;
      return json_reply(200, json::Value::object());
    }
    if (r.method == "GET") return json_reply(200, listen_.sessions);
  }
  return error_reply(404, "no such control route");
}

asio::awaitable<void> Server::connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // The buffer outlives each request because a read may already have taken in the start of the
  // next one. The parser, by contrast, serves a single message and is made anew each time.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    // Beast's default limit for request bodies is far smaller and would turn large uploads into
    // read errors; this raises it to 256 MiB.
    parser.body_limit(256 * 1024 * 1024);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec) break;
    http::request<http::string_body> msg = parser.release();
    const Request req = to_request(msg);

    if (ModelHost::owns(req.path)) {
      // The model host writes its own answers, and its requests are not entered in the control
      // record.
      if (!co_await hub_.serve(stream, req, msg.keep_alive())) break;
      continue;
    }

    if (beast::websocket::is_upgrade(msg) && req.path == "/v1/listen") {
      control_.record(req);
      // The session takes over the stream, so this coroutine returns at once and skips the
      // shutdown below.
      co_await listen::serve(std::move(stream), std::move(msg), listen_);
      co_return;
    }

    Reply reply;
    if (req.path.starts_with("/__control/")) {
      reply = *control_route(req);
    } else {
      control_.record(req);
      std::optional<Rule> rule = control_.take(req);
      // The delay applies before everything else a rule does, and a rule with only a delay still
      // lets the request reach its normal handler.
      if (rule) co_await sleep_ms(rule->delay_ms);
      // Leaving the loop here closes the connection without an answer.
      if (rule && rule->drop) break;
      if (rule && rule->stall_ms) {
        // Status and headers promise a body that never comes.
        Reply promised = *rule->reply;
        // A length of zero would make the answer complete, so an empty body is replaced by a text
        // of 16 characters whose length can be announced and never delivered.
        if (promised.body.empty()) promised.body = "{\"stalled\":true}";
        const std::string head = fmt::format(
            "HTTP/1.1 {} Stalled\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n", promised.status,
            promised.content_type, promised.body.size());
        co_await asio::async_write(stream.socket(), asio::buffer(head), use_tuple);
        co_await sleep_ms(*rule->stall_ms);
        break;
      }
      // A scripted reply wins; otherwise the calendar providers are asked, and the service answers
      // what they do not claim.
      if (rule && rule->reply) reply = *rule->reply;
      else if (auto provider = calendars_.handle(req)) reply = std::move(*provider);
      else reply = service_.handle(req);
    }
    auto res = to_response(reply, msg.version(), msg.keep_alive(), msg.method() == http::verb::head);
    auto [wec, written] = co_await http::async_write(stream, res, use_tuple);
    if (wec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

}  // namespace pelimo::standin
