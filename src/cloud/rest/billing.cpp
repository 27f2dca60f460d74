/*
 * Sends the billing and administration requests and opens payment links. Calls whose answer
 * matters only as success or failure go through post, while redeem_code and owner_overview hand
 * back the service's value through api. Every link, whether add_credit received it from the
 * service or a command passed it in, goes through open_payment, which applies the checkout rule.
 */
#include "cloud/rest/billing.h"

#include "cloud/rest/request.h"
#include "pelimo/build_config.h"
#include "platform/shell.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

namespace {

// One POST whose answer is not used.
asio::awaitable<Result<void>> post(HttpClient& client, std::string path, json::Value body) {
  // The body of the answer is dropped, but a failed request still reaches the caller.
  auto answer = co_await request(client, Method::Post, std::move(path), std::move(body));
  if (!answer) co_return answer.error();
  co_return ok();
}

}  // namespace

// The final slash ends the host name, so a longer host that merely begins with the same characters
// does not match the prefix.
std::string checkout_address() { return std::string("https://") + build::CHECKOUT_HOST + "/"; }

bool passes_checkout_rule(std::string_view link, std::string_view address) { return link.starts_with(address); }

Result<void> open_payment(platform::Shell& opener, const std::string& url) {
  // The rule is applied before the shell sees the link, so a refused link opens nothing.
  if (!passes_checkout_rule(url, checkout_address())) return Error(std::string(UNEXPECTED_PAYMENT_LINK));
  // The shell's error is rewrapped to carry its sentence form as the message.
  if (auto opened = opener.open_url(url); !opened) return Error(opened.error().sentence());
  return ok();
}

// Works in two steps: the service creates a checkout and answers its link, then that link is
// opened. Success means that the shell accepted the link, not that a payment was made.
asio::awaitable<Result<void>> add_credit(HttpClient& client, platform::Shell& opener, std::uint32_t amount,
                                         bool monthly) {
  json::Value body = {{"amount", amount}, {"monthly", monthly}};
  auto answer = co_await request(client, Method::Post, "/billing/checkout", std::move(body));
  if (!answer) co_return answer.error();
  const json::Value& v = answer->value;
  if (!v.is_object() || !v.contains("url") || !v["url"].is_string()) co_return Error(std::string(UNEXPECTED));
  co_return open_payment(opener, v["url"].get<std::string>());
}

asio::awaitable<Result<void>> change_monthly(HttpClient& client, std::string_view action, std::string reason,
                                             std::string details) {
  // The action becomes the last part of the path, for example "/billing/monthly/skip", so only
  // these three exact spellings may pass. The reason and details are sent with each of them,
  // "resume" included.
  if (action != "skip" && action != "cancel" && action != "resume") co_return Error("unknown action");
  json::Value body = {{"details", std::move(details)}, {"reason", std::move(reason)}};
  co_return co_await post(client, "/billing/monthly/" + std::string(action), std::move(body));
}

asio::awaitable<Result<json::Value>> redeem_code(HttpClient& client, std::string code) {
  // The code is sent as typed, without trimming.
  json::Value body = {{"code", std::move(code)}};
  co_return co_await api(client, "POST", "/me/code", std::move(body));
}

asio::awaitable<Result<void>> join_accessibility(HttpClient& client, std::string reason, std::string note) {
  json::Value body = {{"note", std::move(note)}, {"reason", std::move(reason)}};
  co_return co_await post(client, "/me/accessibility", std::move(body));
}

asio::awaitable<Result<void>> revoke_accessibility(HttpClient& client, std::int64_t user_id) {
  // The identifier travels as a JSON number, not as text.
  json::Value body = {{"userId", user_id}};
  co_return co_await post(client, "/admin/accessibility/revoke", std::move(body));
}

asio::awaitable<Result<json::Value>> owner_overview(HttpClient& client) {
  co_return co_await api(client, "GET", "/admin/overview");
}

asio::awaitable<Result<void>> create_promo(HttpClient& client, json::Value promo) {
  // The value is not inspected here, so a mistake in it shows only if the request fails.
  co_return co_await post(client, "/admin/promos", std::move(promo));
}

}  // namespace pelimo::cloud
