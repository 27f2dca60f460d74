#pragma once
// A request as the stand-in's routes see it, and the reply they give.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace pelimo::standin {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // path and query as received
  std::string path;    // before "?", undecoded
  std::string query;   // after "?", undecoded
  Headers headers;     // in the order received
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The decoded value of a query key.
  std::optional<std::string> param(std::string_view key) const;
  // Whether "Content-Type" names this media type (parameters aside).
  bool sent_as(std::string_view media_type) const;
  // The body as JSON; none when it is not JSON or was not sent as JSON
  // ("Content-Type: application/json").
  std::optional<json::Value> json() const;
  // The body as JSON whatever its Content-Type: tests script the stand-in's
  // control routes without naming one.
  std::optional<json::Value> control_json() const;
  // The path split at "/", each segment percent-decoded; the leading empty one dropped.
  std::vector<std::string> segments() const;
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;
};

Reply json_reply(unsigned status, const json::Value& value);
Reply error_reply(unsigned status, std::string_view sentence);

// Decimal digits only, at most 19 of them; none for anything else.
std::optional<std::uint64_t> parse_decimal(const std::string& text);

// Decodes "%XX" escapes; in a query "+" stands for a blank as well.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace pelimo::standin
