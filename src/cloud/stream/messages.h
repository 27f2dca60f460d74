#pragma once
// The texts of the streaming socket: what the client sends (compact JSON,
// keys in ascending order) and the strict reader of what the service sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.h"

namespace pelimo::cloud::stream {

inline constexpr std::size_t kMaxKeyterms = 50;
inline constexpr std::string_view kCloseMessage = R"({"type":"close"})";

// `format` is the format object or null.
std::string start_message(const json::Value& format, const std::vector<std::string>& keyterms,
                          const std::string& language, std::uint32_t sample_rate);
std::string flush_message(const json::Value& format);

struct Transcript {
  std::string text;
  bool final = false;
};
struct Summary {
  double cost = 0.0;     // millionths of a dollar, as sent
  double balance = 0.0;  // millionths of a dollar, as sent
  std::string turn;
  std::optional<std::string> text;
  std::optional<std::string> formatted;
  std::optional<std::string> instruction;
};
struct ServiceError {
  std::string message;
};
using ServerMsg = std::variant<Transcript, Summary, ServiceError>;

// The message, or nothing when it is unreadable: not one JSON object, "type"
// missing, repeated or unknown, a listed member repeated, missing or of
// another type, or text after the object.
std::optional<ServerMsg> read_server_msg(std::string_view text);

}  // namespace pelimo::cloud::stream
