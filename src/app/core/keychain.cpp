/*
 * Looks up, stores and deletes values through one process-wide keychain object that can be swapped
 * at run time. Both get_key and set_key copy the shared pointer under the mutex and work on that
 * copy, so no lock is held during a keychain call and the object stays alive even if another
 * thread replaces it.
 */
#include "app/core/keychain.h"

#include <mutex>

namespace pelimo::settings {

namespace {

std::mutex installed_mu;
std::shared_ptr<platform::Keychain> installed;

// Decodes each sequence instead of only checking its shape: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9
// and passes, while C0 80 gives 0 and fails as overlong.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here, which also keeps s[i + k] in bounds.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += len;
  }
  return true;
}

}  // namespace

void install_keychain(std::shared_ptr<platform::Keychain> keychain) {
  std::lock_guard lock(installed_mu);
  installed = std::move(keychain);
}

std::shared_ptr<platform::Keychain> installed_keychain() {
  std::lock_guard lock(installed_mu);
  return installed;
}

std::optional<std::string> get_key(std::string_view account) {
  auto keychain = installed_keychain();
  if (!keychain) return std::nullopt;
  auto read = keychain->read(KEYCHAIN_SERVICE, account);
  if (!read || !*read) return std::nullopt;
  std::string value = std::move(**read);
  if (value.empty() || !valid_utf8(value)) return std::nullopt;
  return value;
}

Result<void> set_key(std::string_view account, std::string_view value) {
  auto keychain = installed_keychain();
  if (!keychain) return Error("The keychain is not available");
  if (value.empty()) {
    (void)keychain->erase(KEYCHAIN_SERVICE, account);
    return ok();
  }
  return keychain->store(KEYCHAIN_SERVICE, account, value);
}

}  // namespace pelimo::settings
