/*
 * Signs the user in to Google or Microsoft and stores the resulting refresh token. connect_oauth()
 * depends on its order: the listener opens first because its port is part of the redirect address,
 * then the browser is sent out, the code comes back, and token_request() trades it for tokens. The
 * verifier, the state and the redirect address are made once per sign-in and used again when the
 * answer arrives. Nothing is stored until a refresh token is there and the account's address has
 * been looked up.
 */
#include "meetings/calendar/sign_in.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include "app/app.h"
#include "cloud/rest/http_client.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/providers.h"
#include "meetings/calendar/redirect_listener.h"
#include "meetings/calendar/token.h"
#include "platform/shell.h"
#include "util/async.h"
#include "util/base64.h"
#include "util/log.h"

namespace pelimo::calendar {

namespace {

using json::member;

// A member that is null or a number counts as absent, which lets microsoft_email() pass over a
// null "mail".
std::optional<std::string> text_member(const json::Value& v, const char* key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// PKCE's S256 hashes the verifier's text, not the random bytes behind it. The 32-byte digest
// becomes 43 characters.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64::encode_url(digest, sizeof digest);
}

// The Microsoft account's address from Graph's profile: "mail", else
// "userPrincipalName", else empty. Only a failure to send fails.
boost::asio::awaitable<Result<std::string>> microsoft_email(cloud::HttpClient& client, const std::string& token) {
  cloud::HttpRequest request;
  request.url = endpoints().microsoft_graph + "/v1.0/me";
  request.headers = {{"Authorization", "Bearer " + token}};
  request.timeout = std::chrono::seconds(20);
  auto outcome = co_await client.send(std::move(request));
  if (!outcome) co_return outcome.error();
  auto parsed = json::parse(outcome->body);
  const json::Value profile = parsed ? std::move(parsed).value() : json::Value(nullptr);
  if (auto mail = text_member(profile, "mail")) co_return *mail;
  if (auto upn = text_member(profile, "userPrincipalName")) co_return *upn;
  co_return std::string();
}

}  // namespace

Result<std::string> random_url_safe(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // Only 1 means success; after any other result the buffer must not be used as random data.
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) return Error("Couldn't start sign-in.");
  return base64::encode_url(bytes.data(), bytes.size());
}

std::optional<std::string> id_token_email(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // From "h.p.s" the line above leaves "p.s" and this one "p". Without a second dot, find() gives
  // npos and the whole rest is kept.
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = base64::decode_url(payload);
  if (!bytes) return std::nullopt;
  auto claims = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims) return std::nullopt;
  return text_member(*claims, "email");
}

boost::asio::awaitable<Result<std::string>> connect_oauth(app::App& app, cloud::HttpClient& client,
                                                          std::string provider, std::chrono::milliseconds patience) {
  const auto config = oauth_config(provider);
  if (!config || blank(config->client_id))
    co_return Error("This calendar isn't available in this version of Pelimo yet.");

  auto opened = RedirectListener::open();
  if (!opened) co_return opened.error();
  // Shared with the blocking task below, so the listener stays alive for the wait even if this
  // coroutine's frame is destroyed first.
  auto listener = std::make_shared<RedirectListener>(std::move(opened).value());
  const std::string redirect =
      fmt::format("http://{}:{}", provider == "microsoft" ? "localhost" : "127.0.0.1", listener->port());

  // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows for a verifier.
  auto verifier = random_url_safe(48);
  if (!verifier) co_return verifier.error();
  auto state = random_url_safe(16);
  if (!state) co_return state.error();

  const std::string address = config->authorization_endpoint + "?" +
                              form({{"client_id", config->client_id},
                                    {"response_type", "code"},
                                    {"redirect_uri", redirect},
                                    {"scope", config->scope},
                                    {"state", *state},
                                    {"code_challenge", challenge_of(*verifier)},
                                    {"code_challenge_method", "S256"}}) +
                              config->extra;
  if (auto shown = app.shell.open_url(address); !shown) co_return Error(shown.error().sentence());

  // wait_for_code() blocks its thread, so it runs on app.blocking. The captures are copies because
  // the task must not depend on this frame.
  auto wait = [listener, expected = *state, patience] { return wait_for_code(*listener, expected, patience); };
  auto waiting = start_blocking(app.blocking, std::move(wait), "sign-in");
  auto code = co_await std::move(waiting);
  // There are two layers of failure: first the blocking task's own, then the one wait_for_code()
  // answered.
  if (!code) co_return code.error();
  if (!*code) co_return code->error();

  // The verifier itself leaves the program only here; the provider hashes it and compares the
  // result with the challenge from the authorization address.
  Pairs exchange = {
      {"grant_type", "authorization_code"}, {"code", **code}, {"redirect_uri", redirect}, {"code_verifier", *verifier}};
  auto exchanging = token_request(client, *config, std::move(exchange));
  auto answer = co_await std::move(exchanging);
  if (!answer) co_return answer.error();

  const auto refresh = text_member(*answer, "refresh_token");
  // Without a refresh token access_token() could not renew the access later, so the sign-in fails
  // before anything is stored.
  if (!refresh) co_return Error("The calendar didn't allow offline access. Try again.");
  const std::string access = text_member(*answer, "access_token").value_or("");

  std::string email;
  if (provider == "google") {
    // Google's address comes out of the ID token, with no further request; a missing or unreadable
    // one leaves it empty.
    if (auto id = text_member(*answer, "id_token")) email = id_token_email(*id).value_or("");
  } else {
    auto profile = microsoft_email(client, access);
    auto got = co_await std::move(profile);
    if (!got) co_return Error(got.error().sentence());
    email = *got;
  }

  json::Value record = json::Value::object();
  record["email"] = email;
  record["refresh_token"] = *refresh;
  // Saving comes first: when it fails, the access token isn't remembered either.
  if (auto saved = store_connection(provider, record); !saved) co_return saved.error();
  remember_access(provider, access, expires_in_of(*answer), app.clock);
  log::write(fmt::format("calendar: {} connected", provider));
  co_return email;
}

}  // namespace pelimo::calendar
