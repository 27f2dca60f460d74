#pragma once
// iCloud calendars over CalDAV: one WebDAV request with Basic authorization,
// the discovery of the account's calendars, and connecting with an Apple ID
// and an app-specific password.
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace pelimo::cloud {
class HttpClient;
}

namespace pelimo::calendar {

struct DavRequest {
  std::string method;  // "PROPFIND" or "REPORT"
  std::string address;
  std::string depth;
  std::string body;
};

// Sends the request with the credentials (20 s time-out) and answers the
// body as text. The credentials go only to https addresses and to this
// machine's own loopback; any other address is refused unsent.
boost::asio::awaitable<Result<std::string>> dav(cloud::HttpClient& client, DavRequest request, const std::string& user,
                                                const std::string& password);

// The href resolved against the base as browsers resolve links; the href
// untouched when either does not parse.
std::string absolute(std::string_view base, std::string_view href);

// The addresses of the account's calendars that hold events.
boost::asio::awaitable<Result<std::vector<std::string>>> icloud_calendars(cloud::HttpClient& client,
                                                                          const std::string& email,
                                                                          const std::string& password);

// Checks the credentials by discovery and stores them with the calendars.
boost::asio::awaitable<Result<void>> connect_icloud(cloud::HttpClient& client, std::string email, std::string password);

// The three discovery bodies, byte for byte.
inline constexpr std::string_view PRINCIPAL_BODY =
    R"(<d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";
inline constexpr std::string_view HOME_BODY =
    R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-home-set/></d:prop></d:propfind>)";
inline constexpr std::string_view CALENDARS_BODY =
    R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:resourcetype/><c:supported-calendar-component-set/></d:prop></d:propfind>)";

}  // namespace pelimo::calendar
