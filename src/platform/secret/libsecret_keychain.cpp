/*
 * Each operation is one synchronous libsecret call that matches items through the shared schema. A
 * reported error goes through one helper that turns it into the project's error type and frees it,
 * so results leave here owning their own strings. A missing item is not an error, either when
 * reading or when erasing.
 */
#include "platform/secret/libsecret_keychain.h"

#include <libsecret/secret.h>

#include <string>

namespace pelimo::platform {

namespace {

// Items are matched by their "service" and "account" attributes alone, so an
// item stored by another tool with the same two attributes is the same item.
const SecretSchema* schema() {
  // Static because libsecret gets a pointer to it on each call. The entry with the null name ends
  // the attribute list.
  static const SecretSchema s = {
      "app.pelimo.desktop.Password",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of `error`, copying its message before freeing it. Null is accepted, since a
// store can report failure without setting an error; the fallback text is used then.
Error take_error(GError* error, const char* fallback) {
  Error e(error && error->message ? error->message : fallback);
  if (error) g_error_free(error);
  return e;
}

}  // namespace

Result<std::optional<std::string>> LibsecretKeychain::read(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  // The copies give libsecret null-terminated strings, which a string_view does not promise. The
  // last nullptr ends the attribute pairs.
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "account",
                                             acc.c_str(), nullptr);
  if (error) return take_error(error, "The keychain could not be read");
  if (!value) return std::optional<std::string>{};
  std::string out(value);
  // The value sits in libsecret's own memory, so it has its own free function and is copied out
  // first.
  secret_password_free(value);
  return std::optional<std::string>{std::move(out)};
}

Result<void> LibsecretKeychain::store(std::string_view service, std::string_view account, std::string_view value) {
  const std::string svc(service), acc(account), val(value);
  const std::string label = svc + " (" + acc + ")";
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), val.c_str(),
                                               nullptr, &error, "service", svc.c_str(), "account", acc.c_str(),
                                               nullptr);
  if (error || !stored) return take_error(error, "The keychain could not store the item");
  return ok();
}

Result<void> LibsecretKeychain::erase(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  GError* error = nullptr;
  // The returned boolean is ignored because it is also false when nothing matched, which counts as
  // success here.
  secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  if (error) return take_error(error, "The keychain could not delete the item");
  return ok();
}

}  // namespace pelimo::platform
