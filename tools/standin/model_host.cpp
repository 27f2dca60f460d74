/*
 * Answers model downloads from a folder on disk and, on request, spoils them. Control requests set
 * the folder and queue faults. Each file request is split into segments, may take one matching
 * fault, and then ends as a 404, a 302 or a streamed body. The outcome is recorded before the
 * answer is written, so the record holds what was decided even if the client hangs up. The boolean
 * that travels back through the coroutines tells the server's connection loop whether to read
 * another request or close.
 */
#include "model_host.h"
#include "util/use_tuple.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace pelimo::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;

namespace {

// Files go out in pieces of this size, so memory use does not grow with the file: 600 KiB is sent
// as 256, 256 and 88 KiB.
constexpr std::size_t kPiece = 256 * 1024;

const char* reason(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Answer";
  }
}

// The length is a parameter of its own, not measured from a body, because HEAD answers and cut
// downloads announce more bytes than they send. Extra headers are appended as given, and the blank
// line ending the head comes with the Connection header.
std::string head_of(unsigned status, const std::string& content_type, std::uint64_t length, const Headers& extra,
                    bool keep_alive) {
  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\nServer: pelimo-standin\r\nContent-Type: {}\r\nContent-Length: {}\r\n", status,
                  reason(status), content_type, length);
  for (const auto& [k, v] : extra) head += fmt::format("{}: {}\r\n", k, v);
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// The write either sends the whole string or reports an error, so true means everything was handed
// over. The string is held by reference and must live until the await completes.
asio::awaitable<bool> write_all(beast::tcp_stream& stream, const std::string& bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), use_tuple);
  co_return !ec;
}

// A HEAD answer still announces the body's length but leaves the body out. The result is true only
// when the write succeeded and the client wants to keep the connection.
asio::awaitable<bool> send_reply(beast::tcp_stream& stream, const Reply& reply, bool head_only, bool keep_alive) {
  std::string bytes = head_of(reply.status, reply.content_type, reply.body.size(), reply.headers, keep_alive);
  if (!head_only) bytes += reply.body;
  co_return co_await write_all(stream, bytes) && keep_alive;
}

// The hub names a missing file, revision or repository alike.
Reply not_found() {
  Reply r = error_reply(404, "Entry not found");
  r.headers.emplace_back("X-Error-Code", "EntryNotFound");
  return r;
}

// These segments become parts of a disk path, so an empty one, a dot name or one holding a
// separator would change which directory is reached. The explicit length 3 keeps the NUL in the
// searched set; without it the literal would end before it.
bool plain_segment(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

// The exact match and the trailing slash keep a longer name such as "/__control/hubs" out, which
// then falls to the server's own control routes.
bool ModelHost::owns(const std::string& path) {
  return path.starts_with("/hub/") || path.starts_with("/hub-cdn/") || path == "/__control/hub" ||
         path.starts_with("/__control/hub/");
}

// Optional members keep the defaults of Fault when absent, while "answer" has to be one of the
// five names. An error return changes nothing in the host.
Result<ModelHost::Fault> ModelHost::read_fault(const json::Value& v) {
  if (!v.is_object()) return Error("a fault is an object");
  Fault f;
  if (auto it = v.find("file"); it != v.end()) {
    if (!it->is_string()) return Error("\"file\" is a file name");
    f.file = it->get<std::string>();
  }
  const auto answer = v.value("answer", std::string());
  if (answer == "missing")
    f.answer = Answer::Missing;
  else if (answer == "corrupt")
    f.answer = Answer::Corrupt;
  else if (answer == "cut")
    f.answer = Answer::Cut;
  else if (answer == "redirect")
    f.answer = Answer::Redirect;
  else if (answer == "serve")
    f.answer = Answer::Serve;
  else
    return Error("\"answer\" is missing, corrupt, cut, redirect or serve");
  // Zero is refused because take_fault counts down to zero to remove a fault; leaving the member
  // out keeps -1, which never runs out.
  if (auto it = v.find("times"); it != v.end()) {
    if (!it->is_number_unsigned() || it->get<int>() < 1) return Error("\"times\" is a count");
    f.times = it->get<int>();
  }
  if (auto it = v.find("after"); it != v.end()) {
    if (!it->is_number_unsigned()) return Error("\"after\" is a byte count");
    f.after = it->get<std::uint64_t>();
  }
  if (auto it = v.find("delay_ms"); it != v.end()) {
    if (!it->is_number_unsigned()) return Error("\"delay_ms\" is milliseconds");
    f.delay_ms = it->get<int>();
  }
  return f;
}

// The first fault in queue order that names this file, or names none, wins. With "times" 2 the
// first call leaves 1 and the second removes the entry; the copy is taken beforehand because
// erasing invalidates the iterator.
std::optional<ModelHost::Fault> ModelHost::take_fault(const std::string& file) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->file && *it->file != file) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Headers are stored as name and value pairs in a list, so their order and repeated names survive.
void ModelHost::record(const Request& r, unsigned status) {
  json::Value headers = json::Value::array();
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  asked_.push_back({{"method", r.method}, {"path", r.path}, {"headers", headers}, {"status", status}});
}

Reply ModelHost::control(const Request& r) {
  const auto body = r.control_json();
  if (r.path == "/__control/hub" && r.method == "POST") {
    if (!body || !body->is_object() || !body->contains("folder") || !(*body)["folder"].is_string())
      return error_reply(400, "the model host needs a \"folder\"");
    // Choosing a folder also starts afresh: faults and records from an earlier setup are dropped.
    folder_ = (*body)["folder"].get<std::string>();
    faults_.clear();
    asked_ = json::Value::array();
    return json_reply(200, json::Value::object());
  }
  if (r.path == "/__control/hub/faults") {
    if (r.method == "POST") {
      if (!body) return error_reply(400, "faults are JSON");
      // A single fault is wrapped into a list, and every item is parsed before the queue is
      // touched, so one bad item leaves the queue as it was.
      const json::Value list = body->is_array() ? *body : json::Value::array({*body});
      std::vector<Fault> added;
      for (const auto& item : list) {
        auto fault = read_fault(item);
        if (!fault) return error_reply(400, fault.error().sentence());
        added.push_back(*fault);
      }
      faults_.insert(faults_.end(), added.begin(), added.end());
      return json_reply(200, {{"count", faults_.size()}});
    }
    if (r.method == "DELETE") {
      faults_.clear();
      return json_reply(200, json::Value::object());
    }
  }
  if (r.path == "/__control/hub/requests") {
    if (r.method == "GET") return json_reply(200, asked_);
    if (r.method == "DELETE") {
      asked_ = json::Value::array();
      return json_reply(200, json::Value::object());
    }
  }
  return error_reply(404, "no such control route");
}

asio::awaitable<bool> ModelHost::serve(beast::tcp_stream& stream, const Request& r, bool keep_alive) {
  if (r.path.starts_with("/__control/")) co_return co_await send_reply(stream, control(r), false, keep_alive);

  const bool head_only = r.method == "HEAD";
  if (r.method != "GET" && !head_only) {
    record(r, 405);
    co_return co_await send_reply(stream, error_reply(405, "Method not allowed"), false, keep_alive);
  }
  // /hub/<owner>/<name>/resolve/<revision>/<file> or /hub-cdn/<owner>/<name>/<revision>/<file>
  auto seg = r.segments();
  const bool cdn = !seg.empty() && seg[0] == "hub-cdn";
  // Dropping "resolve" gives both address forms the same five positions:
  // /hub/acme/voice/resolve/main/m.bin becomes hub, acme, voice, main, m.bin.
  if (!cdn && seg.size() == 6 && seg[3] == "resolve") seg.erase(seg.begin() + 3);
  const bool shaped = seg.size() == 5 && std::all_of(seg.begin() + 1, seg.end(), plain_segment);
  // Redirect targets take no fault, so a client that follows a redirect gets the file and does not
  // use up another entry.
  const std::optional<Fault> fault = shaped && !cdn ? take_fault(seg[4]) : std::nullopt;
  if (fault && fault->delay_ms > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(fault->delay_ms));
    co_await timer.async_wait(use_tuple);
  }
  const Answer answer = fault ? fault->answer : Answer::Serve;
  // An empty path stands for a misshapen address or a folder not yet set, and both end in the 404
  // below.
  const fs::path path = shaped && !folder_.empty() ? folder_ / seg[1] / seg[2] / seg[3] / seg[4] : fs::path();
  std::error_code ec;
  if (answer == Answer::Missing || path.empty() || !fs::is_regular_file(path, ec)) {
    record(r, 404);
    co_return co_await send_reply(stream, not_found(), head_only, keep_alive);
  }
  if (answer == Answer::Redirect) {
    record(r, 302);
    Reply moved = json_reply(302, json::Value::object());
    moved.headers.emplace_back(
        "Location", fmt::format("http://localhost:{}/hub-cdn/{}/{}/{}/{}", port_, seg[1], seg[2], seg[3], seg[4]));
    co_return co_await send_reply(stream, moved, head_only, keep_alive);
  }

  // The file itself, streamed from disk; a cut sends part of it and closes.
  const std::uint64_t size = fs::file_size(path, ec);
  record(r, 200);
  // The head announces the full size even for a cut, which is how the client can tell that bytes
  // are missing.
  if (!co_await write_all(stream, head_of(200, "application/octet-stream", size, {}, keep_alive))) co_return false;
  if (head_only) co_return keep_alive;
  // For a file of 1000 bytes, a cut without "after" stops at 500; an "after" of 5000 is held to
  // 1000.
  const std::uint64_t limit = answer == Answer::Cut ? std::min(size, fault->after.value_or(size / 2)) : size;
  std::ifstream in(path, std::ios::binary);
  std::string piece(kPiece, '\0');
  std::uint64_t sent = 0;
  while (sent < limit) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(kPiece, limit - sent));
    in.read(piece.data(), want);
    const auto got = static_cast<std::size_t>(in.gcount());
    // The file yielded less than announced, so the connection must close; otherwise the client
    // would take the next answer for the rest of this body.
    if (got == 0) co_return false;
    std::string_view bytes(piece.data(), got);
    // One flipped bit in the first byte keeps the length right and spoils only the content. The
    // view shares this buffer, so the write below sends the change.
    if (answer == Answer::Corrupt && sent == 0) piece[0] = static_cast<char>(piece[0] ^ 0x01);
    auto [wec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (wec) co_return false;
    sent += got;
  }
  // A cut closes the connection whatever the client asked for, since the promised length was not
  // met.
  co_return answer != Answer::Cut&& keep_alive;
}

}  // namespace pelimo::standin
