#pragma once
// Stand-ins of the calendar providers, on the stand-in's own origin: Google's
// authorization page, token endpoint and Calendar API, Microsoft's identity
// platform and Graph, and an iCloud-like CalDAV server. Each checks what it
// receives as the real provider does (client, redirect address, PKCE
// verifier against challenge, bearer tokens, Basic credentials, Depth) and
// writes every refusal to standard error and to its list of refusals.
//
//   /google/accounts/o/oauth2/v2/auth        /microsoft/login/common/oauth2/v2.0/authorize
//   /google/oauth2/token                     /microsoft/login/common/oauth2/v2.0/token
//   /google/api/calendar/v3/calendars/primary/events
//   /microsoft/graph/v1.0/me                 /microsoft/graph/v1.0/me/calendarView
//   /icloud, /icloud/{id}/principal/, /icloud/{id}/calendars/, /icloud/{id}/calendars/{name}/
#include <map>
#include <optional>
#include <random>
#include <string>

#include "http_types.h"

namespace pelimo::standin::calendar {

class Providers {
 public:
  Providers();
  // The answer when the path is one of the providers', else none.
  std::optional<Reply> handle(const Request& r);
  // "/__control/calendar/{what}": the accounts the providers know, and the refusals.
  Reply control(const Request& r, const std::string& what);
  void reset();

 private:
  struct OAuthAccount {
    std::string email;
    json::Value profile = json::Value::object();  // Microsoft's /me
    json::Value events = json::Value::array();    // Google "items" or Graph "value"
    bool consent = true;
  };
  struct Grant {
    std::string provider, client_id, redirect_uri, challenge, method, scope, email;
    bool offline = false;
  };
  struct ICloudCalendar {
    std::string name;
    std::vector<std::string> components;
    std::vector<std::string> events;  // iCalendar texts
  };
  struct ICloudAccount {
    std::string email, password;
    std::vector<ICloudCalendar> calendars;
  };

  Reply refuse(const Request& r, unsigned status, json::Value body, const std::string& why);
  Reply authorize(const Request& r, const std::string& provider);
  Reply token(const Request& r, const std::string& provider);
  Reply google_events(const Request& r);
  Reply graph(const Request& r, bool calendar_view);
  Reply caldav(const Request& r);
  // The account a bearer token of this provider belongs to.
  std::optional<std::string> bearer(const Request& r, const std::string& provider);
  std::string random_token(const char* prefix);

  std::mt19937_64 rng_;
  std::map<std::string, OAuthAccount> oauth_;  // by provider
  std::map<std::string, Grant> codes_;
  std::map<std::string, std::pair<std::string, std::string>> refresh_;  // token -> provider, e-mail
  std::map<std::string, std::pair<std::string, std::string>> access_;   // token -> provider, e-mail
  std::optional<ICloudAccount> icloud_;
  json::Value refusals_ = json::Value::array();
};

}  // namespace pelimo::standin::calendar
