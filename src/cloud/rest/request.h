#pragma once
// The common way to call the service's REST API: the API origin followed by
// the caller's path, one exchange with the REST time-out, the session,
// workspace, device and time-zone headers, and the sentences the user sees.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::cloud {

inline constexpr std::string_view UNREACHABLE = "Couldn't reach Pelimo. Check your connection.";
inline constexpr std::string_view SIGN_IN_AGAIN = "Please sign in to Pelimo again.";
inline constexpr std::string_view SOMETHING_WRONG = "Something went wrong. Try again.";
inline constexpr std::string_view UNEXPECTED = "unexpected response";

enum class Method { Get, Post, Put, Delete };
std::string_view method_word(Method m);
// "GET", "PUT", "POST" or "DELETE", exactly; anything else is none.
std::optional<Method> method_from_word(std::string_view word);

struct ApiAnswer {
  std::uint16_t status = 0;
  // The parsed body; null when it is empty, not JSON or could not be read to its end.
  json::Value value;
};

// One exchange. Statuses below 400 succeed with their answer; 401 and the
// other error statuses fail with the sentence the user sees.
boost::asio::awaitable<Result<ApiAnswer>> request(HttpClient& client, Method method, std::string path,
                                                  std::optional<json::Value> body = std::nullopt);

// `request` with the method as a word; the answer without its status.
// A word other than the four fails with "Invalid request" and sends nothing.
boost::asio::awaitable<Result<json::Value>> api(HttpClient& client, std::string_view method, std::string path,
                                                std::optional<json::Value> body = std::nullopt);

// The headers `request` adds, in order, for a path; reads the keychain
// (session, and the device identifier for "/me") and the current workspace.
std::vector<std::pair<std::string, std::string>> request_headers(const HttpClient& client, std::string_view path,
                                                                 bool has_body);

// The service's error answer: an object whose "error" is a string, or an
// array of exactly one string. None when the value reads as neither.
std::optional<std::string> read_api_error(const json::Value& v);

// Percent-encodes a value that becomes one path segment: every byte but
// letters, digits and "-._~" is written as "%XX".
std::string path_segment(std::string_view value);

// A response body as JSON: null when it is incomplete, empty or not JSON.
json::Value body_value(const HttpResponse& response);

}  // namespace pelimo::cloud
