/*
 * Sends one form POST to a provider's token endpoint and turns what comes back into JSON or a
 * sentence for the user. token_request() puts the client's own fields ahead of the caller's pairs,
 * encodes them with form() and tells three outcomes apart: no complete answer, an error status,
 * and a success. The JSON of a success goes back unexamined, so callers must check for the members
 * they need. In this path status_line() serves only the log.
 */
#include "meetings/calendar/token.h"

#include <chrono>

#include <fmt/format.h>

#include "cloud/rest/http_client.h"
#include "util/log.h"
#include "util/url.h"

namespace pelimo::calendar {

std::string form(const Pairs& pairs) { return url::form_encode(pairs); }

// Looks the code up in a fixed table: 404 gives "404 Not Found". A code that isn't listed keeps
// its number, so 418 gives "418 <unknown status code>".
std::string status_line(unsigned status) {
  static constexpr std::pair<unsigned, const char*> REASONS[] = {{200, "OK"},
                                                                 {201, "Created"},
                                                                 {202, "Accepted"},
                                                                 {204, "No Content"},
                                                                 {207, "Multi-Status"},
                                                                 {301, "Moved Permanently"},
                                                                 {302, "Found"},
                                                                 {303, "See Other"},
                                                                 {304, "Not Modified"},
                                                                 {307, "Temporary Redirect"},
                                                                 {308, "Permanent Redirect"},
                                                                 {400, "Bad Request"},
                                                                 {401, "Unauthorized"},
                                                                 {402, "Payment Required"},
                                                                 {403, "Forbidden"},
                                                                 {404, "Not Found"},
                                                                 {405, "Method Not Allowed"},
                                                                 {406, "Not Acceptable"},
                                                                 {408, "Request Timeout"},
                                                                 {409, "Conflict"},
                                                                 {410, "Gone"},
                                                                 {411, "Length Required"},
                                                                 {412, "Precondition Failed"},
                                                                 {413, "Payload Too Large"},
                                                                 {415, "Unsupported Media Type"},
                                                                 {422, "Unprocessable Entity"},
                                                                 {429, "Too Many Requests"},
                                                                 {500, "Internal Server Error"},
                                                                 {501, "Not Implemented"},
                                                                 {502, "Bad Gateway"},
                                                                 {503, "Service Unavailable"},
                                                                 {504, "Gateway Timeout"}};
  for (const auto& [code, reason] : REASONS)
    if (code == status) return fmt::format("{} {}", code, reason);
  return fmt::format("{} <unknown status code>", status);
}

// The coroutine holds client and config as references, so both must stay alive until the awaited
// request has ended. The pairs are taken by value and live in the coroutine's own frame.
boost::asio::awaitable<Result<json::Value>> token_request(cloud::HttpClient& client, const OAuthConfig& config,
                                                          Pairs pairs) {
  Pairs fields = {{"client_id", config.client_id}};
  // The field is left out entirely when the configuration has no secret, rather than sent empty.
  if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
  for (auto& p : pairs) fields.push_back(std::move(p));

  cloud::HttpRequest request;
  request.method = "POST";
  request.url = config.token_endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form(fields);
  request.timeout = std::chrono::seconds(20);
  auto outcome = co_await client.send(std::move(request));
  // An answer cut off half-way is treated like no answer, whatever its status, so incomplete JSON
  // never reaches the parser.
  if (!outcome || !outcome->body_complete) co_return Error("Couldn't reach the calendar service.");

  auto parsed = json::parse(outcome->body);
  // A body that isn't JSON is no failure in itself. With a success status the caller receives
  // null; with an error status the log shows null as the error.
  json::Value answer = parsed ? std::move(parsed).value() : json::Value(nullptr);
  // Everything outside 200 to 299 ends here with the same message, a 500 as well as a 400; only
  // the log tells them apart.
  if (outcome->status < 200 || outcome->status > 299) {
    json::Value error = nullptr;
    // Only this member is copied for the log, so the rest of the answer stays out of it. The tests
    // before it make sure that [] is used on an object that has the member.
    if (answer.is_object() && answer.contains("error")) error = answer["error"];
    log::write(
        fmt::format("calendar: token request failed ({}): {}", status_line(outcome->status), json::compact(error)));
    co_return Error("The calendar sign-in expired. Connect it again.");
  }
  co_return answer;
}

}  // namespace pelimo::calendar
