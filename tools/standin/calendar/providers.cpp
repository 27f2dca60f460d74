/*
 * Plays the sign-in and calendar servers of Google, Microsoft and iCloud for programs under test.
 * handle picks a method by path. For the OAuth providers, authorize stores a Grant under a new
 * code, token trades that code for entries in access_ and refresh_, and bearer looks up the access
 * token before events or a profile go out. iCloud uses no tokens: caldav checks Basic credentials
 * on each request. control replaces accounts and hands back what refuse has recorded, and reset
 * drops all of this and signs in the starting accounts.
 */
#include "providers.h"

#include <openssl/sha.h>

#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "pelimo/build_config.h"
#include "util/base64.h"

namespace pelimo::standin::calendar {

namespace {

// The one calendar scope that authorize accepts for Google; a request for a wider one is refused
// as unknown.
constexpr std::string_view GOOGLE_CALENDAR_SCOPE = "https://www.googleapis.com/auth/calendar.events.readonly";

// The decoded fields of a form body (a later field replaces an earlier one).
std::map<std::string, std::string> form_fields(std::string_view body) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // The bound includes body.size() so that the last item is handled like the others. An empty body
  // or a trailing ampersand gives one empty item, which is skipped.
  while (start <= body.size()) {
    auto amp = body.find('&', start);
    if (amp == std::string_view::npos) amp = body.size();
    const std::string_view item = body.substr(start, amp - start);
    start = amp + 1;
    if (item.empty()) continue;
    // Without an equals sign the whole item is the name and the value is empty, so that a bare
    // flag still counts as sent.
    const auto eq = item.find('=');
    out[percent_decode(item.substr(0, eq), true)] =
        eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1), true);
  }
  return out;
}

// A missing field and an empty one look the same here. Where the difference matters, as with
// Microsoft's client_secret, token asks the map itself.
std::string field(const std::map<std::string, std::string>& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? std::string() : it->second;
}

std::string b64url(std::string_view bytes) {
  return base64::encode_url(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The S256 form of a PKCE verifier: the base64url text of its SHA-256 hash. The 32 bytes take 43
// characters without padding, the shortest length pkce_text lets through.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64::encode_url(digest, sizeof digest);
}

// PKCE's alphabet and lengths (RFC 7636): 43 to 128 unreserved characters.
bool pkce_text(const std::string& s) {
  if (s.size() < 43 || s.size() > 128) return false;
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~") == std::string::npos;
}

// A loopback redirect "http://{host}:{port}" with an optional path.
bool loopback_redirect(const std::string& uri, const std::set<std::string>& hosts) {
  const std::string prefix = "http://";
  if (!uri.starts_with(prefix)) return false;
  const std::string rest = uri.substr(prefix.size());
  // The last colon before the first slash is taken, because an IPv6 host has colons of its own:
  // [::1]:5000/cb splits into [::1] and 5000. Without a slash the search starts at the end of the
  // text.
  const auto colon = rest.rfind(':', rest.find('/'));
  if (colon == std::string::npos || !hosts.count(rest.substr(0, colon))) return false;
  const std::string port =
      rest.substr(colon + 1, rest.find('/') == std::string::npos ? std::string::npos : rest.find('/') - colon - 1);
  // Digits and length are checked before the conversion, so stoul sees one to five digits here.
  // The next line then keeps the port within 1 to 65535.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoul(port) > 0 && std::stoul(port) < 65536;
}

Reply redirect(const std::string& location) {
  Reply r;
  r.status = 302;
  r.content_type = "text/html; charset=utf-8";
  r.body = "<a href=\"" + location + "\">moved</a>";
  r.headers = {{"Location", location}};
  return r;
}

// "20240501T090000Z" as seconds since the epoch, or none.
std::optional<std::int64_t> ical_utc(std::string_view v) {
  // A date alone or a local time without the Z is turned away here, because neither can be placed
  // in UTC without knowing a zone.
  if (v.size() != 16 || v[8] != 'T' || v[15] != 'Z') return std::nullopt;
  std::tm tm{};
  if (std::sscanf(std::string(v).c_str(), "%4d%2d%2dT%2d%2d%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2024 and 05 become 124 and 4. timegm then
  // reads the fields as UTC, where mktime would apply the machine's own zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm));
}

// "2024-05-01T09:00:00Z" or with a numeric offset, as seconds; none otherwise.
std::optional<std::int64_t> rfc3339_seconds(const std::string& v) {
  std::tm tm{};
  char zone[16] = {};
  // All seven conversions must succeed, so a time with nothing after its seconds is refused: the
  // zone is required.
  if (std::sscanf(v.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%15s", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, zone) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::int64_t t = timegm(&tm);
  std::string z = zone;
  if (!z.empty() && z[0] == '.') z = z.substr(z.find_first_not_of("0123456789", 1));
  if (z == "Z") return t;
  int hh = 0, mm = 0;
  // The offset says how far local time is ahead of UTC, so a plus is taken away: 09:00:00+02:00 is
  // 07:00:00 UTC, 7,200 seconds less than the clock reading.
  if (z.size() == 6 && (z[0] == '+' || z[0] == '-') && std::sscanf(z.c_str() + 1, "%2d:%2d", &hh, &mm) == 2)
    return z[0] == '+' ? t - (hh * 3600 + mm * 60) : t + (hh * 3600 + mm * 60);
  return std::nullopt;
}

// Escapes text that stands between tags; quotes are left alone, so it does not fit attribute
// values. A carriage return is written as a reference because XML readers turn a plain CR LF into
// LF, and iCalendar lines end in CR LF.
std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

// DAV: is the default namespace of all that is put in here, so elements from CalDAV have to name
// their own.
std::string multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multistatus xmlns=\"DAV:\">" + responses + "</multistatus>";
}

Reply xml_reply(std::string body) {
  Reply r;
  r.status = 207;
  r.content_type = "text/xml; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// The DTSTART of an iCalendar text in UTC seconds, when it is written that way.
std::optional<std::int64_t> dtstart(const std::string& ics) {
  // The leading newline ties the match to the start of a line. Parameters may stand before the
  // colon, as in DTSTART;VALUE=DATE:20240501. That value has 8 characters and not 16, so the
  // result is none and the caller keeps the event.
  const auto at = ics.find("\nDTSTART");
  if (at == std::string::npos) return std::nullopt;
  const auto colon = ics.find(':', at);
  const auto end = ics.find_first_of("\r\n", colon);
  return ical_utc(std::string_view(ics).substr(colon + 1, end - colon - 1));
}

}  // namespace

// The generator is seeded once and reset leaves it alone, so tokens made after a reset continue
// the sequence instead of repeating it.
Providers::Providers() : rng_(std::random_device{}()) { reset(); }

// Codes and tokens go together with the accounts, so a client that was connected before has to
// sign in again. The recorded refusals are emptied too.
void Providers::reset() {
  oauth_.clear();
  codes_.clear();
  refresh_.clear();
  access_.clear();
  refusals_ = json::Value::array();
  // Someone is signed in to each provider from the start, so that a program run
  // against the stand-in can connect its calendars; tests post their own.
  const std::string someone = "calendar@example.org";
  for (const char* provider : {"google", "microsoft"}) {
    OAuthAccount a;
    a.email = someone;
    a.profile = {{"mail", someone}, {"userPrincipalName", someone}};
    oauth_[provider] = std::move(a);
  }
  icloud_ = ICloudAccount{someone, "standinapppasswd", {ICloudCalendar{"home", {"VEVENT"}, {}}}};
}

// Two numbers, each padded to 16 hex digits, follow the prefix. The results serve as keys of
// codes_, access_ and refresh_, where a repeat would overwrite the earlier entry.
std::string Providers::random_token(const char* prefix) {
  return fmt::format("{}{:016x}{:016x}", prefix, rng_(), rng_());
}

// Each refusal is printed and also kept in refusals_, so a test can ask through control why a
// request failed. why goes only there; the client gets status and body.
Reply Providers::refuse(const Request& r, unsigned status, json::Value body, const std::string& why) {
  std::fprintf(stderr, "standin: refused %s %s: %s\n", r.method.c_str(), r.path.c_str(), why.c_str());
  refusals_.push_back({{"method", r.method}, {"path", r.path}, {"status", status}, {"why", why}});
  Reply reply = json_reply(status, body);
  return reply;
}

// An empty result means that the path belongs to none of these providers, which is different from
// a refusal. All paths must match exactly except those under /icloud/, which caldav sorts out
// itself.
std::optional<Reply> Providers::handle(const Request& r) {
  if (r.path == "/google/accounts/o/oauth2/v2/auth") return authorize(r, "google");
  if (r.path == "/microsoft/login/common/oauth2/v2.0/authorize") return authorize(r, "microsoft");
  if (r.path == "/google/oauth2/token") return token(r, "google");
  if (r.path == "/microsoft/login/common/oauth2/v2.0/token") return token(r, "microsoft");
  if (r.path == "/google/api/calendar/v3/calendars/primary/events") return google_events(r);
  if (r.path == "/microsoft/graph/v1.0/me") return graph(r, false);
  if (r.path == "/microsoft/graph/v1.0/me/calendarView") return graph(r, true);
  if (r.path == "/icloud" || r.path.starts_with("/icloud/")) return caldav(r);
  return std::nullopt;
}

Reply Providers::authorize(const Request& r, const std::string& provider) {
  const bool google = provider == "google";
  const std::string client = google ? build::GOOGLE_CLIENT_ID : build::MICROSOFT_CLIENT_ID;
  const auto param = [&](const char* k) { return r.param(k).value_or(""); };
  const json::Value page = {{"error", "invalid_request"}};
  if (r.method != "GET") return refuse(r, 405, page, "the authorization page is opened with GET");
  if (param("client_id") != client) return refuse(r, 401, {{"error", "invalid_client"}}, "unknown client_id");
  const std::string redirect_uri = param("redirect_uri");
  const std::set<std::string> hosts =
      google ? std::set<std::string>{"127.0.0.1", "[::1]", "localhost"} : std::set<std::string>{"localhost"};
  // Client and redirect address are checked before any redirect is built. Until then errors are
  // answered directly, so the browser is not sent to an address that fails this check.
  if (!loopback_redirect(redirect_uri, hosts))
    return refuse(r, 400, {{"error", "redirect_uri_mismatch"}}, "redirect_uri is not a registered loopback address");
  if (param("response_type") != "code") return refuse(r, 400, page, "response_type must be code");
  const std::string scope = param("scope");
  std::set<std::string> scopes;
  // Splits at spaces and skips empty pieces. For "openid email" the first space is at 6, so openid
  // is taken and i becomes 7; then sp is the size, 12, email is taken, and i = 13 ends the loop.
  for (std::size_t i = 0; i <= scope.size();) {
    auto sp = scope.find(' ', i);
    if (sp == std::string::npos) sp = scope.size();
    if (sp > i) scopes.insert(scope.substr(i, sp - i));
    i = sp + 1;
  }
  const std::set<std::string> known =
      google ? std::set<std::string>{"openid", "email", "profile", std::string(GOOGLE_CALENDAR_SCOPE)}
             : std::set<std::string>{"openid", "email", "profile", "offline_access", "User.Read", "Calendars.Read"};
  for (const auto& s : scopes)
    if (!known.count(s)) return refuse(r, 400, {{"error", "invalid_scope"}}, "unknown scope " + s);
  const std::string challenge = param("code_challenge");
  // PKCE counts a missing method as plain. The method matters only with a challenge; a request
  // without one passes, and token then asks for no verifier.
  const std::string method = r.param("code_challenge_method").value_or("plain");
  if (!challenge.empty() && ((method != "S256" && method != "plain") || !pkce_text(challenge)))
    return refuse(r, 400, page, "code_challenge is malformed");
  if (google && r.param("access_type") && param("access_type") != "offline" && param("access_type") != "online")
    return refuse(r, 400, page, "access_type must be online or offline");

  auto account = oauth_.find(provider);
  if (account == oauth_.end()) return refuse(r, 400, page, "no account is signed in to the browser");
  const std::string state = param("state");
  const std::string sep = redirect_uri.find('?') == std::string::npos ? "?" : "&";
  // A refused consent goes back through the redirect with the state, as a browser would bring it,
  // and is not recorded as a refusal.
  if (!account->second.consent) return redirect(redirect_uri + sep + "error=access_denied&state=" + state);

  Grant g{provider, client, redirect_uri, challenge, method, scope, account->second.email, false};
  // The providers ask for a refresh token in different ways: Google by access_type=offline,
  // Microsoft by the offline_access scope.
  g.offline = google ? param("access_type") == "offline" : scopes.count("offline_access") > 0;
  const std::string code = random_token(google ? "4/0A" : "M.C1_");
  // The grant remembers what token has to compare later: the redirect address, the challenge and
  // its method. The account's email is copied now, so posting another account afterwards does not
  // change this code.
  codes_[code] = g;
  return redirect(redirect_uri + sep + "code=" + code + "&state=" + state);
}

Reply Providers::token(const Request& r, const std::string& provider) {
  const bool google = provider == "google";
  const json::Value bad_request = {{"error", "invalid_request"}};
  if (r.method != "POST") return refuse(r, 405, bad_request, "the token endpoint takes POST");
  if (!r.header("Content-Type").value_or("").starts_with("application/x-www-form-urlencoded"))
    return refuse(r, 400, bad_request, "the token request is not a form");
  const auto f = form_fields(r.body);
  const std::string client = google ? build::GOOGLE_CLIENT_ID : build::MICROSOFT_CLIENT_ID;
  if (field(f, "client_id") != client) return refuse(r, 401, {{"error", "invalid_client"}}, "unknown client_id");
  if (google) {
    const std::string secret = build::GOOGLE_CLIENT_SECRET;
    // The secret is compared only when the build has one.
    if (!secret.empty() && field(f, "client_secret") != secret)
      return refuse(r, 401, {{"error", "invalid_client"}}, "client_secret does not match");
  } else if (f.count("client_secret")) {
    // The field's presence is enough: even an empty client_secret is refused for Microsoft.
    return refuse(r, 401, {{"error", "invalid_client"}}, "a public client sent a client_secret");
  }

  std::string email;
  bool offline = false;
  std::string scope;
  const std::string grant = field(f, "grant_type");
  if (grant == "authorization_code") {
    auto it = codes_.find(field(f, "code"));
    if (it == codes_.end() || it->second.provider != provider)
      return refuse(r, 400, {{"error", "invalid_grant"}}, "unknown or used authorization code");
    // Copied, not referenced, because the erase on the next line destroys the entry. Since the
    // code goes before the checks below, an exchange that fails on the redirect address or the
    // verifier uses it up as well. A code shown to the wrong provider is not erased.
    const Grant g = it->second;
    codes_.erase(it);  // a code is good once
    if (field(f, "redirect_uri") != g.redirect_uri)
      return refuse(r, 400, {{"error", "redirect_uri_mismatch"}}, "redirect_uri differs from the authorization's");
    if (!g.challenge.empty()) {
      const std::string verifier = field(f, "code_verifier");
      if (!pkce_text(verifier)) return refuse(r, 400, {{"error", "invalid_grant"}}, "code_verifier is malformed");
      // With S256 the verifier is hashed and must give the challenge sent earlier; with plain it
      // must equal the challenge itself.
      const std::string computed = g.method == "S256" ? s256(verifier) : verifier;
      if (computed != g.challenge)
        return refuse(r, 400, {{"error", "invalid_grant"}}, "code_verifier does not match the code_challenge");
    }
    email = g.email;
    offline = g.offline;
    scope = g.scope;
  } else if (grant == "refresh_token") {
    auto it = refresh_.find(field(f, "refresh_token"));
    if (it == refresh_.end() || it->second.first != provider)
      return refuse(r, 400, {{"error", "invalid_grant"}}, "unknown refresh token");
    // scope stays empty on a refresh, so the answer carries neither a scope nor an id_token. The
    // refresh token just used stays in refresh_ and can be used again.
    email = it->second.second;
    // Microsoft hands out a new refresh token with each refresh; Google keeps its own.
    offline = !google;
  } else {
    return refuse(r, 400, {{"error", "unsupported_grant_type"}}, "unknown grant_type " + grant);
  }

  json::Value answer = {{"token_type", "Bearer"}, {"expires_in", google ? 3599 : 3600}};
  const std::string access = random_token(google ? "ya29.standin" : "EwB.standin");
  // No time is stored with the token. expires_in is only told to the client, and the entry stays
  // until reset.
  access_[access] = {provider, email};
  answer["access_token"] = access;
  if (offline) {
    const std::string refresh = random_token(google ? "1//standin" : "M.R3_standin");
    refresh_[refresh] = {provider, email};
    answer["refresh_token"] = refresh;
  }
  if (google && scope.find("openid") != std::string::npos) {
    const json::Value claims = {{"iss", "https://accounts.google.com"},
                                {"aud", build::GOOGLE_CLIENT_ID},
                                {"email", email},
                                {"email_verified", true},
                                {"sub", "1"}};
    // A JWT is three base64url parts joined by dots. The last one here is a fixed text and not a
    // computed signature, so only a client that reads the claims without checking the signature
    // can use it.
    answer["id_token"] = b64url(R"({"alg":"RS256","typ":"JWT"})") + "." + b64url(claims.dump()) + ".c3RhbmRpbg";
  }
  if (!scope.empty()) answer["scope"] = scope;
  return json_reply(200, answer);
}

// Gives the email the token was issued for, or nothing when the header is missing, has another
// scheme or holds a token of the other provider. The callers use only whether there is a result;
// the data they send comes from the account now signed in.
std::optional<std::string> Providers::bearer(const Request& r, const std::string& provider) {
  const std::string auth = r.header("Authorization").value_or("");
  if (!auth.starts_with("Bearer ")) return std::nullopt;
  // 7 is the length of "Bearer " with its space.
  auto it = access_.find(auth.substr(7));
  if (it == access_.end() || it->second.first != provider) return std::nullopt;
  return it->second.second;
}

Reply Providers::google_events(const Request& r) {
  if (!bearer(r, "google"))
    return refuse(r, 401,
                  {{"error",
                    {{"code", 401},
                     {"message", "Request had invalid authentication credentials."},
                     {"status", "UNAUTHENTICATED"}}}},
                  "no valid bearer token");
  const json::Value bad = {{"error", {{"code", 400}, {"message", "Bad Request"}}}};
  const auto min = rfc3339_seconds(r.param("timeMin").value_or("")),
             max = rfc3339_seconds(r.param("timeMax").value_or(""));
  if (!min || !max) return refuse(r, 400, bad, "timeMin and timeMax must be RFC 3339 date-times");
  if (r.param("orderBy") == "startTime" && r.param("singleEvents") != "true")
    return refuse(r, 400, bad, "orderBy=startTime needs singleEvents=true");
  const std::string max_results = r.param("maxResults").value_or("250");
  // The digits are checked first because stoul throws on text without a number and would read 12x
  // as 12.
  if (max_results.empty() || max_results.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(max_results) < 1 || std::stoul(max_results) > 2500)
    return refuse(r, 400, bad, "maxResults out of range");
  json::Value items = json::Value::array();
  for (const auto& item : oauth_["google"].events) {
    const auto start = item.contains("start") && item["start"].contains("dateTime")
                           ? rfc3339_seconds(item["start"]["dateTime"].get<std::string>())
                           : std::nullopt;
    // An event without an end time counts as ending when it starts.
    const auto end = item.contains("end") && item["end"].contains("dateTime")
                         ? rfc3339_seconds(item["end"]["dateTime"].get<std::string>())
                         : start;
    // Keeps events that overlap the range. For 09:00 to 10:00, one from 08:30 to 09:00 is left out
    // because its end is not after 09:00, and one from 09:59 to 11:00 stays. An event without a
    // dateTime start, such as one for a whole day, is kept whatever the range.
    if (start && !(*start < *max && end.value_or(*start) > *min)) continue;
    items.push_back(item);
  }
  return json_reply(200, {{"kind", "calendar#events"}, {"items", items}});
}

Reply Providers::graph(const Request& r, bool calendar_view) {
  if (!bearer(r, "microsoft"))
    return refuse(r, 401, {{"error", {{"code", "InvalidAuthenticationToken"}, {"message", "Access token is empty."}}}},
                  "no valid bearer token");
  // The profile is answered before the range is looked at, since that request carries none.
  if (!calendar_view) return json_reply(200, oauth_["microsoft"].profile);
  const json::Value bad = {{"error", {{"code", "ErrorInvalidParameter"}, {"message", "The parameter is invalid."}}}};
  const auto start = rfc3339_seconds(r.param("startDateTime").value_or(""));
  const auto end = rfc3339_seconds(r.param("endDateTime").value_or(""));
  if (!start || !end) return refuse(r, 400, bad, "startDateTime and endDateTime are required");
  const std::string top = r.param("$top").value_or("10");
  if (top.empty() || top.find_first_not_of("0123456789") != std::string::npos || std::stoul(top) > 1000)
    return refuse(r, 400, bad, "$top out of range");
  // The events go out as they were posted and in that order; the range above is checked only for
  // its form.
  return json_reply(200, {{"value", oauth_["microsoft"].events}});
}

Reply Providers::caldav(const Request& r) {
  const json::Value none = nullptr;
  if (r.method != "PROPFIND" && r.method != "REPORT") return refuse(r, 405, none, "only PROPFIND and REPORT");
  if (!icloud_) return refuse(r, 401, none, "no iCloud account");
  const std::string expected = "Basic " + base64::encode(icloud_->email + ":" + icloud_->password);
  // A missing header compares unequal to any text, so it gets the same 401 as a wrong password.
  // The added header tells the client which scheme to use.
  if (r.header("Authorization") != expected) {
    Reply reply = refuse(r, 401, none, "Basic credentials do not match");
    reply.headers = {{"WWW-Authenticate", "Basic realm=\"Pelimo stand-in\""}};
    return reply;
  }
  const auto depth = r.header("Depth");
  if (!depth || (*depth != "0" && *depth != "1")) return refuse(r, 400, none, "Depth must be 0 or 1");
  if (r.header("Content-Type").value_or("").find("xml") == std::string::npos)
    return refuse(r, 415, none, "the body must be XML");

  // Discovery goes step by step, each answer naming the next path: /icloud gives the principal,
  // the principal gives the calendar home, and the home lists the calendars that REPORT then
  // queries. These strings must therefore match the paths compared below.
  const std::string root = "/icloud/1234567890";
  const std::string principal = root + "/principal/";
  const std::string home = root + "/calendars/";
  if (r.method == "PROPFIND" && (r.path == "/icloud" || r.path == "/icloud/")) {
    // Bodies are searched for the property's name and not parsed as XML, so any namespace prefix
    // is accepted.
    if (*depth != "0" || r.body.find("current-user-principal") == std::string::npos)
      return refuse(r, 400, none, "the principal is asked for with Depth 0");
    return xml_reply(
        multistatus("<response><href>/</href><propstat><prop><current-user-principal><href>" + principal +
                    "</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response>"));
  }
  if (r.method == "PROPFIND" && r.path == principal) {
    if (*depth != "0" || r.body.find("calendar-home-set") == std::string::npos)
      return refuse(r, 400, none, "the calendar home is asked for with Depth 0");
    return xml_reply(multistatus("<response><href>" + principal +
                                 "</href><propstat><prop><calendar-home-set xmlns=\"urn:ietf:params:xml:ns:caldav\">"
                                 "<href xmlns=\"DAV:\">" +
                                 home +
                                 "</href></calendar-home-set></prop>"
                                 "<status>HTTP/1.1 200 OK</status></propstat></response>"));
  }
  if (r.method == "PROPFIND" && r.path == home) {
    if (*depth != "1" || r.body.find("resourcetype") == std::string::npos)
      return refuse(r, 400, none, "the calendars are listed with Depth 1");
    // With Depth 1 the collection itself is listed along with its children. It and the inbox carry
    // no calendar element, so a client has to pass over both and take only the real calendars.
    std::string responses =
        "<response><href>" + home +
        "</href><propstat><prop><resourcetype><collection/></resourcetype></prop></propstat></response>"
        "<response><href>" +
        home +
        "inbox/</href><propstat><prop><resourcetype><collection/>"
        "<schedule-inbox xmlns=\"urn:ietf:params:xml:ns:caldav\"/></resourcetype></prop></propstat></response>";
    for (const auto& c : icloud_->calendars) {
      std::string comps;
      // The component names let a client tell event calendars from others, such as task lists.
      for (const auto& comp : c.components) comps += "<C:comp name=\"" + comp + "\"/>";
      responses += "<response><href>" + home + c.name +
                   "/</href><propstat><prop><resourcetype><collection/>"
                   "<C:calendar xmlns:C=\"urn:ietf:params:xml:ns:caldav\"/></resourcetype>"
                   "<C:supported-calendar-component-set xmlns:C=\"urn:ietf:params:xml:ns:caldav\">" +
                   comps + "</C:supported-calendar-component-set></prop></propstat></response>";
    }
    return xml_reply(multistatus(responses));
  }
  if (r.method == "REPORT") {
    for (const auto& c : icloud_->calendars) {
      // The trailing slash is part of the path. A name that matches no calendar leaves the loop
      // and ends in the 404 below.
      if (r.path != home + c.name + "/") continue;
      if (*depth != "1") return refuse(r, 400, none, "a calendar query takes Depth 1");
      const auto range = r.body.find("time-range start=\"");
      if (r.body.find("calendar-query") == std::string::npos || range == std::string::npos ||
          r.body.find("<c:expand") == std::string::npos)
        return refuse(r, 400, none, "not a calendar query with a time range and expansion");
      // 18 is the length of the text searched for above, up to and including its quote, and 16 is
      // the length of a value like 20240501T090000Z. Below, 5 skips end=" in the same way.
      const auto from = ical_utc(std::string_view(r.body).substr(range + 18, 16));
      const auto end_at = r.body.find("end=\"", range);
      const auto to =
          end_at == std::string::npos ? std::nullopt : ical_utc(std::string_view(r.body).substr(end_at + 5, 16));
      if (!from || !to) return refuse(r, 400, none, "the time range is not in UTC form");
      std::string responses;
      int n = 0;
      for (const auto& ics : c.events) {
        const auto start = dtstart(ics);
        // Only the start is read, so events that began up to a day before the range are kept in
        // case they are still running. For a range from May 2, 00:00, one that started on May 1 at
        // 09:00 is sent. A start equal to the range's end is left out, and an event without a UTC
        // start is always sent.
        if (start && (*start < *from - 86400 || *start >= *to)) continue;
        // n counts only the events sent, so the same event can have a different address in another
        // answer.
        responses += fmt::format(
            "<response><href>{}{}/event{}.ics</href><propstat><prop>"
            "<calendar-data xmlns=\"urn:ietf:params:xml:ns:caldav\">{}</calendar-data>"
            "</prop></propstat></response>",
            home, c.name, ++n, xml_escape(ics));
      }
      return xml_reply(multistatus(responses));
    }
  }
  return refuse(r, 404, none, "no such CalDAV resource");
}

// Lets a test set up accounts and read the refusals. A posted account replaces the old one whole,
// but codes and tokens stay, so a client connected earlier reads the new account's events with its
// old token.
Reply Providers::control(const Request& r, const std::string& what) {
  const auto body = r.control_json();
  if (what == "refusals" && r.method == "GET") return json_reply(200, refusals_);
  if ((what == "google" || what == "microsoft") && r.method == "POST" && body && body->is_object()) {
    OAuthAccount a;
    a.email = body->value("email", "");
    // Without a profile the email fills both address fields. Consent defaults to true; posting
    // false makes authorize answer access_denied.
    a.profile = body->value("profile", json::Value{{"mail", a.email}, {"userPrincipalName", a.email}});
    a.events = body->value("events", json::Value::array());
    a.consent = body->value("consent", true);
    oauth_[what] = std::move(a);
    return json_reply(200, json::Value::object());
  }
  if (what == "icloud" && r.method == "POST" && body && body->is_object()) {
    ICloudAccount a;
    a.email = body->value("email", "");
    a.password = body->value("password", "");
    for (const auto& c : body->value("calendars", json::Value::array())) {
      ICloudCalendar cal;
      cal.name = c.value("name", "calendar");
      // A calendar posted without components takes events, which is what a test usually needs.
      cal.components = c.value("components", std::vector<std::string>{"VEVENT"});
      cal.events = c.value("events", std::vector<std::string>{});
      a.calendars.push_back(std::move(cal));
    }
    icloud_ = std::move(a);
    return json_reply(200, json::Value::object());
  }
  return error_reply(404, "no such calendar control route");
}

}  // namespace pelimo::standin::calendar
