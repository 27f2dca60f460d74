#pragma once
// The calendar credentials: one keychain item per provider ("calendar:" and
// the provider's name) holding compact JSON, and the in-memory cache of
// access tokens. Refresh tokens and iCloud passwords live only in the
// keychain; nothing here writes them to a file or the log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"

namespace pelimo::calendar {

// The provider's stored JSON; none when absent, empty or not JSON.
std::optional<json::Value> stored(std::string_view provider);
// Writes the value's compact JSON text; fails with the keychain's text.
Result<void> store(std::string_view provider, const json::Value& value);

// A number that changes whenever the provider's stored credentials are
// replaced or deleted by the user (connect, disconnect). A refresh that began
// under one generation writes nothing back once it has changed.
std::uint64_t generation(std::string_view provider);

// Stores the credentials of a new connection and moves the generation on.
Result<void> store_connection(std::string_view provider, const json::Value& value);
// Writes a rotated refresh token's object back, unless the generation moved.
void store_if_unchanged(std::string_view provider, const json::Value& value, std::uint64_t since);
// Forgets the cached access token, deletes the keychain item and moves the generation on.
Result<void> disconnect(std::string_view provider);

// The access-token cache (`calendar::ACCESS`). `expires_in` below 60 s gives
// an entry that is already stale; each entry expires 60 s before the provider said.
void remember_access(std::string_view provider, std::string token, std::int64_t expires_in, const Clock& clock);
// Like remember_access, but only while the generation is still `since`.
void remember_access_if_unchanged(std::string_view provider, std::string token, std::int64_t expires_in,
                                  const Clock& clock, std::uint64_t since);
// The cached token while now is before its expiry.
std::optional<std::string> cached_access(std::string_view provider, const Clock& clock);
void forget_access(std::string_view provider);

// "expires_in" when it is a non-negative integer, else 3000.
std::int64_t expires_in_of(const json::Value& answer);

}  // namespace pelimo::calendar
