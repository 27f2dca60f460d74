#pragma once
// An in-memory keychain for tests (library `pelimo_memory_keychain`): items
// live in a map, and reads or writes can be made to fail like an unreachable
// keychain. Thread-safe.
#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain.h"

namespace pelimo::platform {

class MemoryKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Result<void> store(std::string_view service, std::string_view account, std::string_view value) override;
  Result<void> erase(std::string_view service, std::string_view account) override;

  // Puts a value in place without the rules of `store` (an empty one too).
  void seed(std::string_view service, std::string_view account, std::string value);
  // The stored value, if any, without failure injection.
  std::optional<std::string> peek(std::string_view service, std::string_view account) const;
  std::size_t size() const;

  void fail_reads(bool on);
  void fail_writes(bool on);  // store and erase

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
};

}  // namespace pelimo::platform
