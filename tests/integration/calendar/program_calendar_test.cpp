// The calendar's commands through the real program: a page of the program
// calls them over its bridge (WebKitWebDriver drives the page).
#include <gtest/gtest.h>

#include "util/json.h"
#include "webdriver.h"

namespace pelimo {
namespace {

using testing::execute;
using testing::http_request;
using testing::webdriver_value;

// Starts the program under the driver, loads one of its pages and runs all the calls in a single
// script, so one session yields every answer compared below.
TEST(ProgramCalendar, ThePagesReachTheCalendarCommands) {
  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const std::string at = driver.new_session(PELIMO_E2E_BIN);
  ASSERT_FALSE(at.empty());
  // The bridge is reached through the page's `window`, so a page of the program must be loaded
  // before the script runs.
  auto nav = http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump());
  ASSERT_EQ(nav.status, 200) << nav.body;

  // `call` turns both outcomes into a value, {ok} or {err}, so a rejected command doesn't stop the
  // ones after it. `done`, the last argument, hands the result back once all have settled. The
  // "trick" address holds a single backslash when it reaches the command: read up to the "@" its
  // host seems to be zoom.us, while browsers take the backslash as a slash and go to evil.example.
  const std::string script = R"JS(
    const done = arguments[arguments.length - 1];
    const call = (name, args) => window.__PELIMO__.core.invoke(name, args).then((v) => ({ ok: v }), (e) => ({ err: e }));
    (async () => ({
      status: await call('calendar_status', {}),
      upcoming: await call('calendar_upcoming', {}),
      upcomingNull: await call('calendar_upcoming', { hours: null }),
      open: await call('calendar_open', { url: 'https://example.com/j/1' }),
      trick: await call('calendar_open', { url: 'https://evil.example\\@zoom.us/j/1' }),
      disconnect: await call('calendar_disconnect', { provider: 'outlook' }),
      connect: await call('calendar_connect', { provider: 'icloud' }),
      icloud: await call('calendar_connect_icloud', { email: ' ', password: 'x' }),
    }))().then(done);
  )JS";
  auto ran = execute(at, script, true);
  ASSERT_EQ(ran.status, 200) << ran.body;
  const json::Value got = webdriver_value(ran);
  EXPECT_EQ(got["status"], json::Value::parse(R"({"ok": {
    "google": {"available": true, "connected": false, "email": null},
    "icloud": {"available": true, "connected": false, "email": null},
    "microsoft": {"available": true, "connected": false, "email": null}}})"));
  EXPECT_EQ(got["upcoming"], json::Value::parse(R"({"ok": []})"));
  // A null `hours` counts as left out.
  EXPECT_EQ(got["upcomingNull"], json::Value::parse(R"({"ok": []})"));
  EXPECT_EQ(got["open"], json::Value::parse(R"({"err": "That link can't be opened from here."})"));
  EXPECT_EQ(got["trick"], json::Value::parse(R"({"err": "That link can't be opened from here."})"));
  // The provider goes by the name "microsoft", so "outlook" is unknown.
  EXPECT_EQ(got["disconnect"], json::Value::parse(R"({"err": "Unknown calendar."})"));
  // "icloud" is a known provider but has its own command, which takes an address and a password.
  EXPECT_EQ(got["connect"],
            json::Value::parse(R"({"err": "This calendar isn't available in this version of Pelimo yet."})"));
  // An address of blanks counts as empty.
  EXPECT_EQ(got["icloud"], json::Value::parse(R"({"err": "Enter your Apple ID and an app-specific password."})"));
  http_request("DELETE", at);
}

}  // namespace
}  // namespace pelimo
