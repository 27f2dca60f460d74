#pragma once
// The system keychain as the program needs it: generic password items
// addressed by a service name and an account name. The Secret Service
// implementation is in secret/libsecret_keychain.h, an in-memory one for tests
// in secret/memory_keychain.h.
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace pelimo::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The stored value; nullopt when there is no such item; an error when the
  // keychain cannot be reached or refuses.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the item.
  virtual Result<void> store(std::string_view service, std::string_view account, std::string_view value) = 0;
  // Deletes the item; deleting a missing item is no error.
  virtual Result<void> erase(std::string_view service, std::string_view account) = 0;
};

}  // namespace pelimo::platform
