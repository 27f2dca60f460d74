#pragma once
// Signing in by e-mail (link or code), reading the account, signing out, and
// whether a session is stored.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::app {
struct AppState;
}

namespace pelimo::cloud {

// Starts a sign-in for the address (white space trimmed); answers the login identifier.
boost::asio::awaitable<Result<std::string>> start_login(HttpClient& client, std::string_view email);
// Passes on the code the user typed; the service's answer is not read.
boost::asio::awaitable<Result<void>> submit_code(HttpClient& client, std::string login_id, std::string code);
// Null while the sign-in is pending (202); {"trial": bool} once the session is
// stored. An answer without a token, or with an empty one, is "unexpected response".
boost::asio::awaitable<Result<json::Value>> poll_login(HttpClient& client, std::string login_id);
// Reports the usage first, then answers the service's account unchanged.
boost::asio::awaitable<Result<json::Value>> account(app::AppState& state);
// Tells the service, then forgets the session and the workspace whatever it answered.
boost::asio::awaitable<void> logout(HttpClient& client);
// {"session": true} when a session is stored, else {"session": false}.
json::Value keys_status();

}  // namespace pelimo::cloud
