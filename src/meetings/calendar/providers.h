#pragma once
// Where the calendar providers are and how this application is registered
// with them. The build fixes both; tests install their own stand-ins.
#include <optional>
#include <string>
#include <string_view>

namespace pelimo::calendar {

// Origins may carry a path prefix; paths are appended to them as they stand.
struct Endpoints {
  std::string google_auth;      // authorization page
  std::string google_token;     // token endpoint
  std::string google_api;       // Calendar API
  std::string microsoft_login;  // identity platform (authorize and token)
  std::string microsoft_graph;  // Graph
  std::string icloud_caldav;    // CalDAV server: where discovery starts
  std::string google_client_id;
  std::string google_client_secret;
  std::string microsoft_client_id;
};

// The build's endpoints.
Endpoints build_endpoints();
// The endpoints in use: the build's unless a test installed others.
Endpoints endpoints();
void install_endpoints(std::optional<Endpoints> endpoints);

// The fixed configuration of one OAuth provider.
struct OAuthConfig {
  std::string provider;  // "google" or "microsoft"
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string client_id;
  std::string scope;
  std::string extra;  // appended to the authorization address as it stands
  std::optional<std::string> client_secret;
};

// The configuration for "google" or "microsoft", also when its client id is
// blank; none for any other name.
std::optional<OAuthConfig> oauth_config(std::string_view provider);

// Whether a client id is missing or only white space.
bool blank(std::string_view text);

// The three provider names, in the order of the status object.
inline constexpr std::string_view PROVIDERS[] = {"google", "microsoft", "icloud"};

}  // namespace pelimo::calendar
