/*
 * Binds the calendar commands to the functions that carry them out. Handlers unpack their JSON
 * arguments, call the sign-in, iCloud, event or credential code, and turn a failure into an Error
 * with its sentence. Commands that may wait on the network are coroutines registered with
 * on_runtime; the others go through on_main and answer directly.
 */
#include "meetings/calendar/commands.h"

#include "app/app.h"
#include "app/commands.h"
#include "app/core/state.h"
#include "meetings/calendar/credentials.h"
#include "meetings/calendar/icloud.h"
#include "meetings/calendar/join_links.h"
#include "meetings/calendar/providers.h"
#include "meetings/calendar/sign_in.h"
#include "meetings/calendar/upcoming.h"
#include "platform/shell.h"

namespace pelimo::calendar {

namespace asio = boost::asio;
using app::Answer;
using app::App;

namespace {

cloud::HttpClient& client_of(App& a) { return *a.state_or_null()->client; }
std::string text(const json::Value& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

json::Value status() {
  const Endpoints e = endpoints();
  json::Value out = json::Value::object();
  for (std::string_view provider : PROVIDERS) {
    // iCloud needs no client id, so it can be offered in any build; the other two depend on a
    // client id that is more than white space.
    const bool available = provider == "icloud"   ? true
                           : provider == "google" ? !blank(e.google_client_id)
                                                  : !blank(e.microsoft_client_id);
    const auto item = stored(provider);
    json::Value s = json::Value::object();
    s["available"] = available;
    // Connected means only that a readable item is stored. The credentials are not tried against
    // the provider here.
    s["connected"] = item.has_value();
    s["email"] = nullptr;
    // The type is checked first, so a record without a text email leaves the null set above in
    // place.
    if (item && item->is_object() && item->contains("email") && (*item)["email"].is_string())
      s["email"] = (*item)["email"];
    out[std::string(provider)] = std::move(s);
  }
  return out;
}

Result<void> calendar_disconnect(const std::string& provider) {
  // The name is checked here because disconnect() builds a keychain account from whatever name it
  // is given.
  if (provider != "google" && provider != "microsoft" && provider != "icloud") return Error("Unknown calendar.");
  return disconnect(provider);
}

Result<void> calendar_open(platform::Shell& shell, const std::string& address) {
  // The help address must match exactly, while meeting links are judged by their parsed host and
  // path.
  if (address != APP_PASSWORD_HELP && !is_join_url(address)) return Error("That link can't be opened from here.");
  if (auto opened = shell.open_url(address); !opened) return Error(opened.error().sentence());
  return ok();
}

void register_commands(app::CommandRegistry& r) {
  r.on_main("calendar_status",
            [](App&, const json::Value&) -> Answer { return json::Ordered::parse(json::compact(status())); });

  r.on_runtime("calendar_upcoming", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    std::optional<std::uint32_t> hours;
    // An absent "hours" and an explicit null both leave the optional empty, so calendar_upcoming
    // sees no difference between them.
    if (auto it = args.find("hours"); it != args.end() && !it->is_null()) hours = it->get<std::uint32_t>();
    auto reading = calendar_upcoming(client_of(a), a.clock, hours);
    auto events = co_await std::move(reading);
    json::Ordered out = json::Ordered::array();
    for (const auto& e : events) out.push_back(to_json(e));
    co_return out;
  });

  r.on_runtime("calendar_connect", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    // args is taken by value in these coroutines, so the coroutine frame keeps the JSON alive
    // while the handler is suspended.
    auto connecting = connect_oauth(a, client_of(a), text(args, "provider"));
    auto email = co_await std::move(connecting);
    if (!email) co_return Error(email.error().sentence());
    co_return json::Ordered(*email);
  });

  r.on_runtime("calendar_connect_icloud", [](App& a, json::Value args) -> asio::awaitable<Answer> {
    auto connecting = connect_icloud(client_of(a), text(args, "email"), text(args, "password"));
    auto done = co_await std::move(connecting);
    if (!done) co_return Error(done.error().sentence());
    // Commands with nothing to report answer null on success, so success stays distinct from an
    // Error.
    co_return json::Ordered(nullptr);
  });

  r.on_main("calendar_disconnect", [](App&, const json::Value& args) -> Answer {
    if (auto done = calendar_disconnect(text(args, "provider")); !done) return Error(done.error().sentence());
    return json::Ordered(nullptr);
  });

  r.on_main("calendar_open", [](App& a, const json::Value& args) -> Answer {
    if (auto opened = calendar_open(a.shell, text(args, "url")); !opened) return Error(opened.error().sentence());
    return json::Ordered(nullptr);
  });
}

}  // namespace pelimo::calendar
