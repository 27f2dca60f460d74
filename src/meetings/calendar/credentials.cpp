/*
 * Keeps provider credentials in the keychain and short-lived access tokens in memory. A refresh
 * reads generation() before it starts and hands that number to the "if unchanged" functions when
 * it ends, which drop the result if a connect or disconnect moved the number meanwhile. Two
 * mutexes divide the work: one guards the maps, the other makes a generation step and its keychain
 * write a single unit.
 */
#include "meetings/calendar/credentials.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "app/core/keychain.h"

namespace pelimo::calendar {

namespace {

// A token and the steady-clock instant from which it no longer counts, so changes to the wall
// clock don't lengthen or shorten its life.
struct Access {
  std::string token;
  Clock::SteadyTime expiry;
};

// The access tokens and the generations. Locked for single look-ups and
// updates only; keychain writes that depend on a generation are made under
// `write_mu` so that a disconnect cannot slip between the check and the write.
std::mutex access_mu;
std::map<std::string, Access, std::less<>> ACCESS;
// A provider without an entry counts as generation 0, both in generation() and in
// remember_access_if_unchanged.
std::map<std::string, std::uint64_t, std::less<>> generations;
std::mutex write_mu;

// The entry expires 60 s before the provider said; lifetimes beyond ten
// years are held at ten years so the instant stays representable.
Clock::SteadyTime expiry_of(std::int64_t expires_in, const Clock& clock) {
  // An expires_in of 3600 gives now + 3540 s; 59 gives now itself, which cached_access already
  // treats as expired.
  const auto now = clock.steady_now();
  if (expires_in < 60) return now;
  constexpr std::int64_t TEN_YEARS = 10LL * 365 * 86400;
  return now + std::chrono::seconds(std::min(expires_in, TEN_YEARS) - 60);
}

std::string account(std::string_view provider) { return "calendar:" + std::string(provider); }

void bump(std::string_view provider) {
  std::lock_guard lock(access_mu);
  ++generations[std::string(provider)];
}

}  // namespace

std::optional<json::Value> stored(std::string_view provider) {
  auto text = settings::get_key(account(provider));
  if (!text) return std::nullopt;
  auto value = json::parse(*text);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

Result<void> store(std::string_view provider, const json::Value& value) {
  auto written = settings::set_key(account(provider), json::compact(value));
  if (!written) return Error(written.error().sentence());
  return ok();
}

std::uint64_t generation(std::string_view provider) {
  std::lock_guard lock(access_mu);
  auto it = generations.find(provider);
  return it == generations.end() ? 0 : it->second;
}

Result<void> store_connection(std::string_view provider, const json::Value& value) {
  // Where both mutexes are needed, write_mu is taken first and access_mu inside it, by bump() or
  // generation(). Taking them in the opposite order elsewhere could deadlock.
  std::lock_guard lock(write_mu);
  // The number moves even if the write below fails, so a refresh begun earlier can't write over
  // the new connection.
  bump(provider);
  return store(provider, value);
}

void store_if_unchanged(std::string_view provider, const json::Value& value, std::uint64_t since) {
  std::lock_guard lock(write_mu);
  // Holding write_mu from this check through the write is what keeps the two together. A failed
  // write is dropped without a report.
  if (generation(provider) != since) return;
  (void)store(provider, value);
}

Result<void> disconnect(std::string_view provider) {
  std::lock_guard lock(write_mu);
  forget_access(provider);
  bump(provider);
  auto erased = settings::set_key(account(provider), "");
  if (!erased) return Error(erased.error().sentence());
  return ok();
}

void remember_access(std::string_view provider, std::string token, std::int64_t expires_in, const Clock& clock) {
  const auto expiry = expiry_of(expires_in, clock);
  std::lock_guard lock(access_mu);
  ACCESS[std::string(provider)] = Access{std::move(token), expiry};
}

void remember_access_if_unchanged(std::string_view provider, std::string token, std::int64_t expires_in,
                                  const Clock& clock, std::uint64_t since) {
  const auto expiry = expiry_of(expires_in, clock);
  std::lock_guard lock(access_mu);
  // The look-up is repeated here because generation() would lock access_mu a second time, which
  // std::mutex doesn't allow. Check and insertion must share one lock.
  auto it = generations.find(provider);
  if ((it == generations.end() ? 0 : it->second) != since) return;
  ACCESS[std::string(provider)] = Access{std::move(token), expiry};
}

std::optional<std::string> cached_access(std::string_view provider, const Clock& clock) {
  const auto now = clock.steady_now();
  std::lock_guard lock(access_mu);
  auto it = ACCESS.find(provider);
  // The comparison is strict: at the exact expiry instant the token is no longer returned. Stale
  // entries stay in the map until replaced or forgotten.
  if (it == ACCESS.end() || !(now < it->second.expiry)) return std::nullopt;
  return it->second.token;
}

void forget_access(std::string_view provider) {
  std::lock_guard lock(access_mu);
  if (auto it = ACCESS.find(provider); it != ACCESS.end()) ACCESS.erase(it);
}

std::int64_t expires_in_of(const json::Value& answer) {
  if (answer.is_object()) {
    auto it = answer.find("expires_in");
    // Unsigned numbers are handled first because they may exceed the signed range; they are held
    // at INT64_MAX instead of turning negative.
    if (it != answer.end() && it->is_number_unsigned())
      return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    if (it != answer.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  }
  // Through expiry_of, this fallback keeps a token for 2940 s.
  return 3000;
}

}  // namespace pelimo::calendar
