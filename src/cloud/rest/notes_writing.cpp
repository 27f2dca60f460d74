/*
 * Sends the two note requests as bearer-token POSTs and turns the replies into plain structs.
 * `write_notes` and `ask_notes` each start from `post`, add their own headers and hand the request
 * to `exchange`, which tells a failed connection from a refusal by status. Fields are then picked
 * out with `string_at`, so a successful status with an unexpected body gives default values, not
 * an error.
 */
#include "cloud/rest/notes_writing.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "app/core/keychain.h"
#include "app/core/workspace.h"
#include "cloud/rest/request.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

constexpr std::string_view WRITE_FAILED = "Couldn't write the notes. Try again.";
constexpr std::string_view ASK_FAILED = "Couldn't answer right now. Try again.";

// Serialises `body` at once, so the request keeps no reference to it. Content-Type is not set
// here; both callers append it.
HttpRequest post(const HttpClient& client, std::string_view path, const json::Value& body,
                 std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "POST";
  req.url = client.options().api_origin + std::string(path);
  req.timeout = timeout;
  // Without a stored session the service refuses the empty token itself.
  req.headers.emplace_back("Authorization", "Bearer " + settings::get_key("session").value_or(""));
  req.body = json::compact(body);
  return req;
}

// Checks the type before looking up the key, so the null that `body_value` gives for an unreadable
// body ends as "none" here.
std::optional<std::string> string_at(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The answer's JSON, or the failure sentence for a status outside 200-299.
asio::awaitable<Result<json::Value>> exchange(HttpClient& client, HttpRequest req, std::string_view fallback) {
  auto outcome = co_await client.send(std::move(req));
  if (!outcome) co_return outcome.error().context(std::string(UNREACHABLE));
  json::Value value = body_value(*outcome);
  // Stricter than `request`, which accepts every status below 400: a 304 is a failure here. The
  // service's own "error" text wins over `fallback`.
  if (outcome->status < 200 || outcome->status > 299)
    co_return Error(string_at(value, "error").value_or(std::string(fallback)));
  co_return value;
}

}  // namespace

json::Value write_body(std::string permit, std::string transcript, json::Value template_, std::string kind,
                       json::Value context) {
  return {{"context", std::move(context)},
          {"kind", std::move(kind)},
          {"permit", std::move(permit)},
          {"template", std::move(template_)},
          {"transcript", std::move(transcript)}};
}

asio::awaitable<Result<WrittenNotes>> write_notes(HttpClient& client, std::string permit, std::string transcript,
                                                  json::Value template_, std::string kind, json::Value context) {
  const json::Value body =
      write_body(std::move(permit), std::move(transcript), std::move(template_), std::move(kind), std::move(context));
  HttpRequest req = post(client, "/v1/notes", body, WRITE_TIMEOUT);
  req.headers.emplace_back("Content-Type", "application/json");
  auto answer = co_await exchange(client, std::move(req), WRITE_FAILED);
  if (!answer) co_return answer.error();
  // The fallbacks apply when a field is missing or not a string. A title sent as an empty string
  // stays empty and does not become "Notes".
  co_return WrittenNotes{string_at(*answer, "notes").value_or(""), string_at(*answer, "title").value_or("Notes")};
}

asio::awaitable<Result<Answered>> ask_notes(HttpClient& client, json::Value body) {
  HttpRequest req = post(client, "/v1/notes/ask", body, ASK_TIMEOUT);
  // Read once, as the request is built.
  if (const std::uint64_t workspace = WORKSPACE.load(); workspace != 0)
    req.headers.emplace_back("X-Workspace-Id", std::to_string(workspace));
  req.headers.emplace_back("Content-Type", "application/json");
  auto answer = co_await exchange(client, std::move(req), ASK_FAILED);
  if (!answer) co_return answer.error();
  Answered out;
  out.answer = string_at(*answer, "answer").value_or("");
  // The cost is optional: without a numeric "cost" it stays 0 and the answer still counts as a
  // success.
  if (answer->is_object())
    if (auto c = answer->find("cost"); c != answer->end() && c->is_number()) out.cost = c->get<double>();
  co_return out;
}

}  // namespace pelimo::cloud
