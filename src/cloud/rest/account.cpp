/*
 * Carries a sign-in through separate calls: start_login obtains an identifier, submit_code and
 * poll_login send it back, and poll_login puts the resulting token in the keychain, where
 * keys_status looks for it. The caller never receives the token itself. Answers are checked for
 * shape before a field is read.
 */
#include "cloud/rest/account.h"

#include "app/core/keychain.h"
#include "app/core/state.h"
#include "app/core/workspace.h"
#include "cloud/rest/device.h"
#include "cloud/rest/request.h"
#include "cloud/rest/stats.h"
#include "util/unicode.h"

namespace pelimo::cloud {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> start_login(HttpClient& client, std::string_view email) {
  // The coroutine body runs only once awaited, so the text behind the email view must live until
  // then; from here on the request has its own copy.
  json::Value body = {{"deviceId", device_id()}, {"email", std::string(text::trim(email))}};
  auto answer = co_await request(client, Method::Post, "/auth/start", std::move(body));
  if (!answer) co_return answer.error();
  const json::Value& v = answer->value;
  // The presence check must come first, since operator[] on a const value requires the key to
  // exist.
  if (!v.is_object() || !v.contains("loginId") || !v["loginId"].is_string()) co_return Error(std::string(UNEXPECTED));
  co_return v["loginId"].get<std::string>();
}

asio::awaitable<Result<void>> submit_code(HttpClient& client, std::string login_id, std::string code) {
  json::Value body = {{"code", std::move(code)}, {"loginId", std::move(login_id)}};
  auto answer = co_await request(client, Method::Post, "/auth/code", std::move(body));
  if (!answer) co_return answer.error();
  co_return ok();
}

asio::awaitable<Result<json::Value>> poll_login(HttpClient& client, std::string login_id) {
  json::Value body = {{"loginId", std::move(login_id)}};
  auto answer = co_await request(client, Method::Post, "/auth/poll", std::move(body));
  if (!answer) co_return answer.error();
  // Tested before the shape check, which would otherwise turn a pending answer without a token
  // into an error.
  if (answer->status == 202) co_return json::Value(nullptr);
  const json::Value& v = answer->value;
  // An empty token would sign the user out while reporting success.
  if (!v.is_object() || !v.contains("token") || !v["token"].is_string() || v["token"].get<std::string>().empty())
    co_return Error(std::string(UNEXPECTED));
  // A keychain failure fails the whole poll, so success is reported only with the session stored.
  if (auto stored = settings::set_key("session", v["token"].get<std::string>()); !stored) co_return stored.error();
  // Only a JSON true counts: a missing field, null or the string "true" gives false.
  const bool trial = v.contains("trial") && v["trial"] == true;
  co_return json::Value{{"trial", trial}};
}

asio::awaitable<Result<json::Value>> account(app::AppState& state) {
  // Runs to its end before the account is requested, so the two calls do not overlap.
  co_await report_stats(state);
  co_return co_await api(*state.client, "GET", "/me");
}

asio::awaitable<void> logout(HttpClient& client) {
  (void)co_await request(client, Method::Post, "/auth/logout");
  (void)settings::set_key("session", "");
  (void)settings::set_key("workspace", "");
  // The workspace is held in memory as well as in the keychain, so both have to be reset.
  WORKSPACE.store(0);
}

json::Value keys_status() { return {{"session", settings::get_key("session").has_value()}}; }

}  // namespace pelimo::cloud
