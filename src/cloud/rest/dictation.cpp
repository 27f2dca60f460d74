/*
 * Builds the JSON bodies of the two dictation calls, posts them through `request` and picks typed
 * results out of the answers. `command` fails when its answer holds no string "text", while
 * `format_local` passes its answer to `read_local_format`, where each member may be missing.
 * `read_form_values` makes no call: it turns an already parsed object into a map from index to
 * text. No state is kept between calls.
 */
#include "cloud/rest/dictation.h"

#include <limits>

#include "cloud/rest/request.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

// A JSON number of any kind as a 64-bit float; 0 when missing or not a number.
double number_or_zero(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<std::string> string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Digits with one optional leading "+"; none for anything else or an overflow.
std::optional<std::size_t> field_index(std::string_view key) {
  // Only one sign is dropped: "+7" gives 7, but "++7" still holds a "+" and fails the digit test.
  // A lone "+" is left empty and gives none.
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently to a wrong
    // index. If the largest value were 255, digit 6 would give the limit (255 - 6) / 10 = 24, so
    // 25 followed by 6 is refused, while 25 followed by 5 passes as 255.
    if (n > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

asio::awaitable<Result<std::string>> command(HttpClient& client, std::string turn, std::string instruction,
                                             std::optional<std::string> selection, std::string app,
                                             std::vector<std::string> vocabulary,
                                             std::vector<std::string> snippet_triggers) {
  json::Value body = {{"app", std::move(app)},
                      {"instruction", std::move(instruction)},
                      {"selection", selection ? json::Value(std::move(*selection)) : json::Value(nullptr)},
                      {"snippetTriggers", std::move(snippet_triggers)},
                      {"turn", std::move(turn)},
                      {"vocabulary", std::move(vocabulary)}};
  auto answer = co_await request(client, Method::Post, "/v1/command", std::move(body));
  if (!answer) co_return answer.error();
  auto text = string_member(answer->value, "text");
  if (!text) co_return Error(std::string(UNEXPECTED));
  co_return std::move(*text);
}

LocalFormat read_local_format(const json::Value& v) {
  LocalFormat out;
  if (!v.is_object()) return out;
  // The amounts are read only beside a string "turn". They are divided by a million to give
  // dollars, so a "cost" of 2500 becomes 0.0025.
  if (auto turn = string_member(v, "turn"))
    out.turn = Turn{std::move(*turn), number_or_zero(v, "cost") / 1e6, number_or_zero(v, "balance") / 1e6};
  out.formatted = string_member(v, "formatted");
  out.instruction = string_member(v, "instruction");
  return out;
}

asio::awaitable<Result<LocalFormat>> format_local(HttpClient& client, std::string text, double seconds,
                                                  std::optional<FormatContext> format, bool is_command) {
  json::Value body = {{"command", is_command},
                      {"format", format ? to_json(*format) : json::Value(nullptr)},
                      {"seconds", seconds},
                      {"text", std::move(text)}};
  auto answer = co_await request(client, Method::Post, "/v1/local", std::move(body));
  if (!answer) co_return answer.error();
  co_return read_local_format(answer->value);
}

std::map<std::size_t, std::string> read_form_values(const json::Ordered& values) {
  std::map<std::size_t, std::string> out;
  if (!values.is_object()) return out;
  for (const auto& [key, value] : values.items()) {
    auto index = field_index(key);
    if (!index || !value.is_string()) continue;
    // "1", "01" and "+1" all name index 1, and assignment lets the last of them win where an
    // insertion would keep the first. A later value that isn't a string is skipped and leaves the
    // earlier text in place.
    out[*index] = value.get<std::string>();
  }
  return out;
}

}  // namespace pelimo::cloud
