#pragma once
// Connecting a Google or Microsoft calendar: OAuth 2 authorization code with
// PKCE in the user's browser, the redirect received on 127.0.0.1, the code
// exchanged for a refresh token, which goes to the keychain with the
// account's e-mail address.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace pelimo::app {
struct App;
}
namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::calendar {

// n random bytes as base64url without padding; fails with "Couldn't start sign-in.".
Result<std::string> random_url_safe(std::size_t n);

// The "email" claim of an OpenID Connect ID token's payload, read without
// checking the signature: the token comes straight from the token endpoint.
std::optional<std::string> id_token_email(std::string_view id_token);

// The whole sign-in; answers the account's e-mail address (possibly empty).
// `patience` bounds the wait for the browser.
boost::asio::awaitable<Result<std::string>> connect_oauth(
    app::App& app, cloud::HttpClient& client, std::string provider,
    std::chrono::milliseconds patience = std::chrono::seconds(300));

}  // namespace pelimo::calendar
