/*
 * Supplies the provider addresses and client ids, and assembles the OAuth settings from them. The
 * values come from the build unless a replacement set has been installed; endpoints() makes that
 * choice at each call, so a replacement affects later calls only.
 */
#include "meetings/calendar/providers.h"

#include <mutex>

#include "pelimo/build_config.h"
#include "util/unicode.h"

namespace pelimo::calendar {

namespace {

std::mutex installed_mu;
std::optional<Endpoints> installed;

}  // namespace

Endpoints build_endpoints() {
  // The values are matched to the fields by position, so their order must follow the declaration
  // of Endpoints.
  return Endpoints{build::GOOGLE_AUTH_ORIGIN,     build::GOOGLE_TOKEN_ORIGIN,    build::GOOGLE_API_ORIGIN,
                   build::MICROSOFT_LOGIN_ORIGIN, build::MICROSOFT_GRAPH_ORIGIN, build::ICLOUD_CALDAV_ORIGIN,
                   build::GOOGLE_CLIENT_ID,       build::GOOGLE_CLIENT_SECRET,   build::MICROSOFT_CLIENT_ID};
}

Endpoints endpoints() {
  std::lock_guard lock(installed_mu);
  // Returned as a copy, so callers keep a consistent set even if another is installed meanwhile.
  return installed ? *installed : build_endpoints();
}

void install_endpoints(std::optional<Endpoints> e) {
  std::lock_guard lock(installed_mu);
  // Passing an empty optional brings the build's values back.
  installed = std::move(e);
}

bool blank(std::string_view text) { return text::trim(text).empty(); }

std::optional<OAuthConfig> oauth_config(std::string_view provider) {
  const Endpoints e = endpoints();
  if (provider == "google") {
    OAuthConfig c;
    c.provider = "google";
    c.authorization_endpoint = e.google_auth + "/o/oauth2/v2/auth";
    c.token_endpoint = e.google_token + "/token";
    c.client_id = e.google_client_id;
    c.scope = "openid email https://www.googleapis.com/auth/calendar.events.readonly";
    // Google issues a refresh token for offline access, and asking for consent again makes it do
    // so on a repeated sign-in too.
    c.extra = "&access_type=offline&prompt=consent";
    if (!blank(e.google_client_secret)) c.client_secret = e.google_client_secret;
    return c;
  }
  if (provider == "microsoft") {
    OAuthConfig c;
    c.provider = "microsoft";
    c.authorization_endpoint = e.microsoft_login + "/common/oauth2/v2.0/authorize";
    c.token_endpoint = e.microsoft_login + "/common/oauth2/v2.0/token";
    c.client_id = e.microsoft_client_id;
    // For Microsoft it is the offline_access scope that asks for a refresh token.
    c.scope = "offline_access User.Read Calendars.Read";
    c.extra = "&prompt=select_account";
    return c;
  }
  // iCloud ends up here as well, since it signs in with a password instead of OAuth.
  return std::nullopt;
}

}  // namespace pelimo::calendar
