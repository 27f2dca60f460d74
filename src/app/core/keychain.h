#pragma once
// The program's keychain items: generic passwords under the service "Pelimo",
// the account saying what each holds ("session", "device", "workspace",
// "calendar:<provider>"). The keychain in use is installed once per process:
// `main` binds the Secret Service, tests bind an in-memory one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "util/error.h"

namespace pelimo::settings {

inline constexpr std::string_view KEYCHAIN_SERVICE = "Pelimo";

// Installs the keychain that get_key and set_key use (nullptr uninstalls).
void install_keychain(std::shared_ptr<platform::Keychain> keychain);
std::shared_ptr<platform::Keychain> installed_keychain();

// The stored value, or nothing when the item is missing, empty, not UTF-8,
// or the keychain cannot be reached. Never fails, reports nothing.
std::optional<std::string> get_key(std::string_view account);

// Stores the value, replacing an existing item; an empty value deletes the
// item instead, and the deletion's outcome is ignored.
Result<void> set_key(std::string_view account, std::string_view value);

}  // namespace pelimo::settings
