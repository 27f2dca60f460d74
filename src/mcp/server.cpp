#include "mcp/server.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "mcp/text.h"
#include "mcp/tools.h"
#include "notes/folder.h"
#include "util/release.h"

namespace pelimo::mcp {

namespace {

constexpr std::string_view PROTOCOL_VERSIONS[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

constexpr const char* INSTRUCTIONS =
    "Meetings recorded with Pelimo on this PC: notes, attendees, the user's own notes and transcripts. "
    "Search first, then get_meeting for details. \"Me\" in transcripts is the user.";

json::Value error_answer(json::Value id, int code, const char* message) {
  return {{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

const json::Value& member(const json::Value& object, const char* key) {
  static const json::Value none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

json::Value initialize_result(const json::Value& params) {
  std::string version(PROTOCOL_VERSIONS[0]);
  const json::Value& asked = member(params, "protocolVersion");
  if (asked.is_string()) {
    for (auto known : PROTOCOL_VERSIONS) {
      if (asked.get_ref<const std::string&>() == known) version = known;
    }
  }
  return {{"capabilities", {{"tools", json::Value::object()}}},
          {"instructions", INSTRUCTIONS},
          {"protocolVersion", version},
          {"serverInfo", {{"name", "pelimo"}, {"title", "Pelimo meetings"}, {"version", std::string(build::version())}}}};
}

// Message values are read as JSON allows: a repeated key keeps its last value.
// Deep nesting, a NUL byte and trailing text make a line unreadable.
std::optional<json::Value> parse_message(std::string_view line) {
  auto parsed = json::parse(line, {.last_key_wins = true});
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The text of the outermost "id" member when it is a number that is held as
// a double: an integer beyond 64 bits or a fraction keeps its exact value
// only in its own digits. The last "id" counts, as in the parsed value.
class IdNumberText {
 public:
  using number_integer_t = json::Value::number_integer_t;
  using number_unsigned_t = json::Value::number_unsigned_t;
  using number_float_t = json::Value::number_float_t;
  using string_t = json::Value::string_t;
  using binary_t = json::Value::binary_t;

  static std::optional<std::string> of(std::string_view line) {
    IdNumberText scan;
    json::Value::sax_parse(line.begin(), line.end(), &scan);
    if (!scan.found_) return std::nullopt;
    return std::move(scan.text_);
  }

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t& text) {
    const bool is_id = at_id();
    value();
    if (is_id) {
      text_ = text;
      found_ = true;
    }
    return true;
  }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    key_is_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool at_id() const { return depth_ == 1 && key_is_id_; }
  // A value in place of the outermost "id" replaces an earlier one.
  bool value() {
    if (at_id()) found_ = false;
    return true;
  }
  bool open() {
    value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool key_is_id_ = false;
  bool found_ = false;
  std::string text_;
};

// The answer as one line: compact JSON with its members in key order, the id
// written as it arrived when `id_text` is given.
std::string answer_line(const json::Value& answer, const std::optional<std::string>& id_text) {
  if (!id_text) return json::compact(answer) + '\n';
  std::string out = "{";
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    if (out.size() > 1) out += ',';
    out += json::compact(json::Value(it.key())) + ':';
    out += it.key() == "id" ? *id_text : json::compact(it.value());
  }
  return out + "}\n";
}

void write_line(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // lost; the next request is still served
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads lines from a file descriptor; nothing of it is buffered by stdio.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line feed, or nothing at the end of input or on a read failure.
  std::optional<std::string> next() {
    for (;;) {
      if (auto lf = buf_.find('\n', scanned_); lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = buf_.size();
      if (eof_) {
        if (buf_.empty()) return std::nullopt;
        std::string line = std::move(buf_);
        buf_.clear();
        scanned_ = 0;
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) eof_ = true;
      buf_.append(chunk, static_cast<std::size_t>(n > 0 ? n : 0));
    }
  }

 private:
  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

}  // namespace

std::filesystem::path notes_folder(const std::vector<std::string>& args, const std::string& home) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--data") continue;
    if (i + 1 < args.size()) return std::filesystem::path(args[i + 1]) / "notes";
    break;  // "--data" as the last argument: fall back to the home folder
  }
  return std::filesystem::path(home) / ".config" / "app.pelimo.desktop" / "notes";
}

std::optional<json::Value> handle(const json::Value& message, const std::filesystem::path& folder,
                                  const Clock& clock) {
  if (!message.is_object()) return std::nullopt;
  auto id_it = message.find("id");
  if (id_it == message.end()) return std::nullopt;
  const json::Value id = *id_it;

  const json::Value& method = member(message, "method");
  const json::Value& params = member(message, "params");
  json::Value result;
  if (method == "ping") {
    result = json::Value::object();
  } else if (method == "initialize") {
    result = initialize_result(params);
  } else if (method == "tools/list") {
    result = {{"tools", tools()}};
  } else if (method == "tools/call") {
    const json::Value& name = member(params, "name");
    result = call_tool(name.is_string() ? name.get_ref<const std::string&>() : std::string(),
                       member(params, "arguments"), folder, clock);
  } else {
    return error_answer(id, -32601, "Method not found");
  }
  return json::Value{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

void serve(int in_fd, int out_fd, const std::filesystem::path& folder, const Clock& clock) {
  LineReader reader(in_fd);
  while (auto line = reader.next()) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // A line that is not UTF-8 is a read failure: the session ends.
    if (!notes::valid_utf8(*line)) return;
    const std::string_view trimmed = text::trim(*line);
    if (trimmed.empty()) continue;
    std::optional<json::Value> answer;
    std::optional<std::string> id_text;
    if (auto message = parse_message(trimmed)) {
      answer = handle(*message, folder, clock);
      if (answer && answer->at("id").is_number_float()) id_text = IdNumberText::of(trimmed);
    } else {
      answer = error_answer(nullptr, -32700, "Parse error");
    }
    if (answer) write_line(out_fd, answer_line(*answer, id_text));
  }
}

}  // namespace pelimo::mcp
