#pragma once
// Prepaid credit, the monthly top-up, promotion codes, the accessibility
// programme and the owner's administration. Payment links are opened only
// when they begin with the payment provider's checkout address.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cloud/rest/http_client.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::platform {
class Shell;
}

namespace pelimo::cloud {

inline constexpr std::string_view UNEXPECTED_PAYMENT_LINK = "Unexpected payment link";

// "https://" + the checkout host + "/", fixed at build time.
std::string checkout_address();
// The link begins with the checkout address, byte for byte.
bool passes_checkout_rule(std::string_view link, std::string_view address);

// Opens a payment link that passes the checkout rule in the default browser.
Result<void> open_payment(platform::Shell& opener, const std::string& url);

boost::asio::awaitable<Result<void>> add_credit(HttpClient& client, platform::Shell& opener, std::uint32_t amount,
                                                bool monthly);
// "skip", "cancel" or "resume"; anything else fails with "unknown action" before sending.
boost::asio::awaitable<Result<void>> change_monthly(HttpClient& client, std::string_view action, std::string reason,
                                                    std::string details);
boost::asio::awaitable<Result<json::Value>> redeem_code(HttpClient& client, std::string code);
boost::asio::awaitable<Result<void>> join_accessibility(HttpClient& client, std::string reason, std::string note);
boost::asio::awaitable<Result<void>> revoke_accessibility(HttpClient& client, std::int64_t user_id);
boost::asio::awaitable<Result<json::Value>> owner_overview(HttpClient& client);
// Sends the promotion value itself as the body; the answer is dropped.
boost::asio::awaitable<Result<void>> create_promo(HttpClient& client, json::Value promo);

}  // namespace pelimo::cloud
