/*
 * Items sit in a map keyed by the service and account pair, and one mutex guards the map and both
 * failure flags. The flags are tested before the map is touched, so a refused call changes
 * nothing. Seeding, peeking and counting ignore the flags, which lets a test arrange and inspect
 * items while failures are switched on.
 */
#include "platform/secret/memory_keychain.h"

namespace pelimo::platform {

Result<std::optional<std::string>> MemoryKeychain::read(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (fail_reads_) return Error("The keychain could not be reached");
  auto it = items_.find({std::string(service), std::string(account)});
  // An absent item is a successful empty result, distinct from the error above.
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void> MemoryKeychain::store(std::string_view service, std::string_view account, std::string_view value) {
  std::lock_guard lock(mu_);
  if (fail_writes_) return Error("The keychain refused to store the item");
  // Adds the item, or replaces the value already under the same pair.
  items_[{std::string(service), std::string(account)}] = std::string(value);
  return ok();
}

Result<void> MemoryKeychain::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (fail_writes_) return Error("The keychain refused to delete the item");
  // Erasing a pair that is not there still succeeds.
  items_.erase({std::string(service), std::string(account)});
  return ok();
}

void MemoryKeychain::seed(std::string_view service, std::string_view account, std::string value) {
  std::lock_guard lock(mu_);
  items_[{std::string(service), std::string(account)}] = std::move(value);
}

std::optional<std::string> MemoryKeychain::peek(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryKeychain::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

void MemoryKeychain::fail_reads(bool on) {
  std::lock_guard lock(mu_);
  fail_reads_ = on;
}

void MemoryKeychain::fail_writes(bool on) {
  std::lock_guard lock(mu_);
  fail_writes_ = on;
}

}  // namespace pelimo::platform
