/*
 * Connects command names to the account, billing and workspace functions. A handler picks its
 * arguments out of the JSON, awaits one function with the shared client or state, and passes the
 * result to an answer overload that makes it an Answer. Commands that talk to the service are
 * coroutines registered with on_runtime; workspace_open_payment sends no request and is registered
 * with on_main.
 */
#include "cloud/rest/commands.h"

#include "app/app.h"
#include "app/commands.h"
#include "app/core/state.h"
#include "cloud/rest/account.h"
#include "cloud/rest/billing.h"
#include "cloud/rest/workspaces.h"

namespace pelimo::cloud {

namespace asio = boost::asio;
using app::Answer;
using app::App;

namespace {

// Converts by writing the value out and parsing it again. json::Value keeps its keys sorted, so an
// object built as b, a comes out as a, b, and json::Ordered then preserves that order.
json::Ordered ordered(const json::Value& v) { return json::Ordered::parse(json::compact(v)); }

// The two overloads let a handler wrap its call in the same way whether or not the function yields
// a value. Errors are reduced to their sentence form.
Answer answer(Result<json::Value> r) {
  if (!r) return Error(r.error().sentence());
  return ordered(r.value());
}

Answer answer(Result<void> r) {
  if (!r) return Error(r.error().sentence());
  // With no value to show, success is answered as JSON null.
  return json::Ordered(nullptr);
}

// The shared state; the dispatcher runs these commands only once it exists.
app::AppState& state_of(App& a) { return *a.state_or_null(); }
// The reference is used across suspensions, so the state and its client must outlive the running
// command.
HttpClient& client_of(App& a) { return *state_of(a).client; }

// Throws when the key is missing or its value is not a string; the handlers below do not catch
// this, so it leaves through them.
std::string text(const json::Value& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

void register_commands(app::CommandRegistry& r) {
  r.on_runtime("cloud_start_login", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // start_login takes a view of this temporary string, which lives until the whole co_await
    // expression has finished.
    auto id = co_await start_login(client_of(a), text(args, "email"));
    if (!id) co_return Error(id.error().sentence());
    co_return json::Ordered(id.value());
  });
  r.on_runtime("cloud_submit_code", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    co_return answer(co_await submit_code(client_of(a), text(args, "loginId"), text(args, "code")));
  });
  r.on_runtime("cloud_poll_login", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // A null answer means that the sign-in is still pending, so the page has to ask again; an
    // object means that the session is stored.
    co_return answer(co_await poll_login(client_of(a), text(args, "loginId")));
  });
  r.on_runtime("cloud_account", [](App& a, json::Value) -> asio::awaitable<Answer> {
    // Needs the whole state rather than just the client, because the usage is reported first.
    co_return answer(co_await account(state_of(a)));
  });
  r.on_runtime("cloud_logout", [](App& a, json::Value) -> asio::awaitable<Answer> {
    // logout yields no result, so the page gets null even when the service could not be reached.
    co_await logout(client_of(a));
    co_return json::Ordered(nullptr);
  });
  r.on_runtime("cloud_add_credit", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // The shell goes along because the payment link in the service's answer is opened within the
    // same command.
    co_return answer(co_await add_credit(client_of(a), a.shell, args.at("amount").get<std::uint32_t>(),
                                         args.at("monthly").get<bool>()));
  });
  r.on_runtime("cloud_change_monthly", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // "reason" and "details" are required for every action, as text throws on an absent key.
    co_return answer(
        co_await change_monthly(client_of(a), text(args, "action"), text(args, "reason"), text(args, "details")));
  });
  r.on_runtime("cloud_redeem_code", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    co_return answer(co_await redeem_code(client_of(a), text(args, "code")));
  });
  r.on_runtime("cloud_join_accessibility", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    co_return answer(co_await join_accessibility(client_of(a), text(args, "reason"), text(args, "note")));
  });
  r.on_runtime("cloud_revoke_accessibility", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // Read as a signed 64-bit number, the type that revoke_accessibility sends on.
    co_return answer(co_await revoke_accessibility(client_of(a), args.at("userId").get<std::int64_t>()));
  });
  r.on_runtime("cloud_owner_overview", [](App& a, json::Value) -> asio::awaitable<Answer> {
    co_return answer(co_await owner_overview(client_of(a)));
  });
  r.on_runtime("cloud_create_promo", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // The "promo" value is forwarded whole; only its presence is required here.
    co_return answer(co_await create_promo(client_of(a), args.at("promo")));
  });
  r.on_main("workspace_open_payment", [](App& a, const json::Value& args) -> Answer {
    // Applies the same checkout rule as add_credit, here to a link that the page supplies.
    return answer(open_payment(a.shell, text(args, "url")));
  });
  r.on_runtime("workspace_request", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    std::optional<json::Value> body;
    // An absent "body" and a null one both mean no body, whereas an empty object is still passed
    // on as a body.
    if (auto it = args.find("body"); it != args.end() && !it->is_null()) body = *it;
    co_return answer(co_await workspace_request(client_of(a), text(args, "method"), text(args, "path"), std::move(body)));
  });
  r.on_runtime("workspace_select", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // The notes status is handed over as a function, so it is read when workspace_select calls it,
    // not when the arguments are put together.
    co_return answer(co_await workspace_select(state_of(a), args.at("id").get<std::uint64_t>(),
                                               [] { return current_notes_status(); }));
  });
}

}  // namespace pelimo::cloud
