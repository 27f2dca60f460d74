/*
 * Talks CalDAV to find an account's calendars and records them with the credentials once that
 * succeeds. Discovery is a chain of three PROPFIND requests: the server names the principal, the
 * principal names the calendar home, and the home lists its collections. Each href is resolved
 * against the address that was asked, and becomes the next address. Every request goes through
 * dav(), which checks the address, sends the authorization and turns bad outcomes into sentences
 * for the user.
 */
#include "meetings/calendar/icloud.h"

#include <chrono>

#include <fmt/format.h>

#include "cloud/rest/http_client.h"
#include "meetings/calendar/caldav_xml.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/providers.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/unicode.h"
#include "util/url.h"

namespace pelimo::calendar {

namespace {

// https, or plain http to this machine (127.0.0.0/8, [::1], localhost).
bool may_carry_credentials(const std::string& address) {
  const auto u = url::parse(address);
  if (!u) return false;
  if (u->scheme() == "https") return true;
  if (u->scheme() != "http") return false;
  const std::string host = u->host().value_or("");
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// The href is looked for inside the named element because a WebDAV response also carries an href
// of its own, which comes earlier in the text and names the resource asked about.
std::optional<std::string> first_href_in_first(const std::string& xml, std::string_view element) {
  const auto outer = elements(xml, element);
  if (outer.empty()) return std::nullopt;
  const auto hrefs = elements(outer.front(), "href");
  if (hrefs.empty()) return std::nullopt;
  return hrefs.front();
}

}  // namespace

// An asio awaitable starts only when awaited, so user and password, taken by reference, must
// outlive the co_await. The request is taken by value and lives in the frame.
boost::asio::awaitable<Result<std::string>> dav(cloud::HttpClient& client, DavRequest request, const std::string& user,
                                                const std::string& password) {
  // Checked for each request, not just the first: later addresses come from hrefs in the server's
  // answers, and a full address there can point to another host.
  if (!may_carry_credentials(request.address)) {
    log::write(fmt::format("calendar: iCloud credentials not sent to {}: it is not an https address", request.address));
    co_return Error("Couldn't reach iCloud.");
  }
  cloud::HttpRequest http;
  http.method = request.method;
  http.url = request.address;
  http.headers = {{"Authorization", "Basic " + base64::encode(user + ":" + password)},
                  {"Depth", request.depth},
                  {"Content-Type", "application/xml; charset=utf-8"}};
  http.body = std::move(request.body);
  http.timeout = std::chrono::seconds(20);
  auto outcome = co_await client.send(std::move(http));
  if (!outcome) co_return Error("Couldn't reach iCloud.");
  // Kept apart from the other statuses so that the user learns it is the sign-in that was refused.
  if (outcome->status == 401) co_return Error("iCloud didn't accept that Apple ID and app-specific password.");
  // The whole 2xx range is accepted because WebDAV normally answers PROPFIND with 207, not 200.
  if (outcome->status < 200 || outcome->status > 299)
    co_return Error(fmt::format("iCloud answered {}.", outcome->status));
  // A cut-off body must fail here: elements() would just return fewer matches, and the calendar
  // list would look complete.
  if (!outcome->body_complete) co_return Error("the connection closed before the whole answer arrived");
  co_return text::well_formed(outcome->body);
}

std::string absolute(std::string_view base, std::string_view href) {
  const auto b = url::parse(base);
  if (!b) return std::string(href);
  // An href such as "/1/home/" takes its scheme and host from the base, while a full address
  // replaces the base entirely. White space around the href is trimmed before parsing.
  const auto resolved = url::parse(text::trim(href), &*b);
  if (!resolved) return std::string(href);
  return resolved->href();
}

boost::asio::awaitable<Result<std::vector<std::string>>> icloud_calendars(cloud::HttpClient& client,
                                                                          const std::string& email,
                                                                          const std::string& password) {
  const std::string server = endpoints().icloud_caldav;

  // Depth 0 asks about the named resource alone.
  auto asking_principal = dav(client, {"PROPFIND", server, "0", std::string(PRINCIPAL_BODY)}, email, password);
  auto principal_answer = co_await std::move(asking_principal);
  if (!principal_answer) co_return principal_answer.error();
  const auto principal_href = first_href_in_first(*principal_answer, "current-user-principal");
  if (!principal_href) co_return Error("iCloud didn't say where your calendars are.");
  const std::string principal = absolute(server, *principal_href);

  auto asking_home = dav(client, {"PROPFIND", principal, "0", std::string(HOME_BODY)}, email, password);
  auto home_answer = co_await std::move(asking_home);
  if (!home_answer) co_return home_answer.error();
  const auto home_href = first_href_in_first(*home_answer, "calendar-home-set");
  if (!home_href) co_return Error("iCloud didn't list your calendars.");
  const std::string home = absolute(principal, *home_href);

  // Depth 1 asks for the home and its direct members, so one answer holds a response element for
  // each collection.
  auto asking_calendars = dav(client, {"PROPFIND", home, "1", std::string(CALENDARS_BODY)}, email, password);
  auto listing = co_await std::move(asking_calendars);
  if (!listing) co_return listing.error();

  std::vector<std::string> calendars;
  for (const auto& response : elements(*listing, "response")) {
    if (response.find("calendar") == std::string::npos) continue;
    // The word may appear elsewhere in a response, for instance in its href, so it must be found
    // within resourcetype itself. This drops plain folders.
    bool typed = false;
    for (const auto& type : elements(response, "resourcetype"))
      if (type.find("calendar") != std::string::npos) typed = true;
    if (!typed) continue;
    // A collection that lists only VTODO is left out. One that says nothing about its components
    // is assumed to hold events.
    const bool events = response.find("VEVENT") != std::string::npos ||
                        response.find("supported-calendar-component-set") == std::string::npos;
    if (!events) continue;
    // WebDAV puts the resource's own href first in a response, so the first one is the
    // collection's address.
    const auto hrefs = elements(response, "href");
    if (hrefs.empty()) continue;
    calendars.push_back(absolute(home, hrefs.front()));
  }
  // The list may be empty; that counts as success, and connect_icloud then stores an account with
  // no calendars.
  co_return calendars;
}

boost::asio::awaitable<Result<void>> connect_icloud(cloud::HttpClient& client, std::string email,
                                                    std::string password) {
  const std::string apple_id(text::trim(email));
  // Spaces inside the password go too, so "abcd efgh" is used and stored as "abcdefgh".
  const std::string app_password = text::replace_all(text::trim(password), " ", "");
  if (apple_id.empty() || app_password.empty()) co_return Error("Enter your Apple ID and an app-specific password.");

  auto discovering = icloud_calendars(client, apple_id, app_password);
  auto calendars = co_await std::move(discovering);
  // Leaving here stores nothing, so a failed attempt doesn't disturb an earlier connection.
  if (!calendars) co_return calendars.error();

  json::Value record = json::Value::object();
  record["calendars"] = *calendars;
  // status() reads this key back to show which account is connected.
  record["email"] = apple_id;
  record["password"] = app_password;
  if (auto saved = store_connection("icloud", record); !saved) co_return saved.error();
  log::write(fmt::format("calendar: icloud connected ({} calendars)", calendars->size()));
  co_return ok();
}

}  // namespace pelimo::calendar
