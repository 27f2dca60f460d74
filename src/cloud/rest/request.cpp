/*
 * Builds a REST call, sends it and reduces the reply to a JSON value or one sentence for the user.
 * `api` translates the method word and passes on to `request`, which gathers `request_headers`,
 * awaits the exchange and parses the body through `body_value` before judging the status. The
 * session and the workspace are read anew for each call, so a change applies from the next request
 * on.
 */
#include "cloud/rest/request.h"

#include <utility>

#include "app/core/keychain.h"
#include "app/core/workspace.h"
#include "cloud/rest/device.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

std::string_view method_word(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

// Compares with `method_word`, so the spellings live in one place. Case counts: "get" matches
// nothing.
std::optional<Method> method_from_word(std::string_view word) {
  for (Method m : {Method::Get, Method::Put, Method::Post, Method::Delete})
    if (word == method_word(m)) return m;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> request_headers(const HttpClient& client, std::string_view path,
                                                                 bool has_body) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (auto session = settings::get_key("session")) headers.emplace_back("Authorization", "Bearer " + *session);
  const std::uint64_t workspace = WORKSPACE.load();
  // The match is exact: "/me" gets the workspace and device headers, while "/me/stats" gets
  // neither.
  const bool is_me = path == "/me";
  if (workspace != 0 && (is_me || path.starts_with("/v1/")))
    headers.emplace_back("X-Workspace-Id", std::to_string(workspace));
  if (is_me) headers.emplace_back("X-Device-Id", device_id());
  // The zone source may be unset and may also return nothing; in both cases the header is left
  // out.
  if (const auto& zone = client.options().time_zone) {
    if (auto name = zone()) headers.emplace_back("X-Time-Zone", *name);
  }
  if (has_body) headers.emplace_back("Content-Type", "application/json");
  return headers;
}

std::optional<std::string> read_api_error(const json::Value& v) {
  if (v.is_object()) {
    auto it = v.find("error");
    if (it != v.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  if (v.is_array() && v.size() == 1 && v[0].is_string()) return v[0].get<std::string>();
  return std::nullopt;
}

std::string path_segment(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned, because a negative value would index outside `HEX`. A space (0x20)
  // becomes "%20", and the two UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

json::Value body_value(const HttpResponse& response) {
  // Completeness is checked before parsing, since a cut-off body can still be valid JSON: "123"
  // broken off after two bytes parses as 12.
  if (!response.body_complete || response.body.empty()) return nullptr;
  auto parsed = json::parse(response.body);
  if (!parsed) return nullptr;
  return std::move(parsed).value();
}

asio::awaitable<Result<ApiAnswer>> request(HttpClient& client, Method method, std::string path,
                                           std::optional<json::Value> body) {
  HttpRequest req;
  req.method = std::string(method_word(method));
  // The path is appended as it is, so variable parts must be encoded beforehand, for instance with
  // `path_segment`.
  req.url = client.options().api_origin + path;
  req.timeout = client.options().rest_timeout;
  req.headers = request_headers(client, path, body.has_value());
  if (body) req.body = json::compact(*body);

  auto outcome = co_await client.send(std::move(req));
  if (!outcome) co_return outcome.error().context(std::string(UNREACHABLE));

  const HttpResponse& response = outcome.value();
  // The body is read for every status before the status is looked at.
  json::Value value = body_value(response);
  if (response.status < 400) co_return ApiAnswer{response.status, std::move(value)};
  // This comes before the service's own text, so a 401 gives the same sentence whatever its body
  // says.
  if (response.status == 401) co_return Error(std::string(SIGN_IN_AGAIN));
  if (auto text = read_api_error(value)) co_return Error(std::move(*text));
  co_return Error(std::string(SOMETHING_WRONG));
}

asio::awaitable<Result<json::Value>> api(HttpClient& client, std::string_view method, std::string path,
                                         std::optional<json::Value> body) {
  auto m = method_from_word(method);
  if (!m) co_return Error("Invalid request");
  auto answer = co_await request(client, *m, std::move(path), std::move(body));
  if (!answer) co_return answer.error();
  co_return std::move(answer.value().value);
}

}  // namespace pelimo::cloud
