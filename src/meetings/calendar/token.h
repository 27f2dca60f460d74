#pragma once
// The request to a provider's token endpoint, shared by the sign-in's code
// exchange and the refresh of access tokens.
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "meetings/calendar/providers.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::calendar {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs as application/x-www-form-urlencoded text, in their order.
std::string form(const Pairs& pairs);

// POSTs client_id, client_secret (when there is one) and the pairs to the
// token endpoint (20 s time-out) and answers its JSON (null when the body is
// not JSON). Fails with "Couldn't reach the calendar service." when nothing
// comes back and with "The calendar sign-in expired. Connect it again." for
// an error status, which it logs with the provider's "error".
boost::asio::awaitable<Result<json::Value>> token_request(cloud::HttpClient& client, const OAuthConfig& config,
                                                          Pairs pairs);

// "400 Bad Request": the status code and its reason phrase.
std::string status_line(unsigned status);

}  // namespace pelimo::calendar
