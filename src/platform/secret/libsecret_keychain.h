#pragma once
// The keychain over the Secret Service (gnome-keyring, KWallet...) through
// libsecret: items carry the attributes "service" and "account". Values never
// touch a file of ours. Calls block; any thread may make them.
#include "platform/keychain.h"

namespace pelimo::platform {

class LibsecretKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Result<void> store(std::string_view service, std::string_view account, std::string_view value) override;
  Result<void> erase(std::string_view service, std::string_view account) override;
};

}  // namespace pelimo::platform
