// The main window's pages and a real dictation: a snippet added on the
// Snippets page is expanded in the next dictation, and that dictation shows
// in Home's history and statistics as soon as it is delivered. The program
// runs under WebKitWebDriver in the dictation rig's HOME, so the page can be
// driven while xdotool holds the shortcut over the GTK test window.
#include <gtest/gtest.h>

#include <memory>

#include "dictation_rig.h"
#include "webdriver_launch.h"

namespace pelimo {
namespace {

using namespace dictation_rig;

constexpr const char* kSnippetText = "https://cal.example.com/tovin/30min";

// Runs a script in the page and answers its value.
json::Value page_value(const std::string& session, const std::string& script) {
  return testing::webdriver_value(testing::execute(session, script));
}

TEST(MainWindowDictation, ASnippetAddedOnThePageExpandsAndTheDictationShowsInHistoryAndOnHome) {
  Rig rig(PELIMO_PILL_RECORDING_APP, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  std::unique_ptr<testing::WebDriver> driver;
  std::string session;
  rig.launch = under_webdriver(PELIMO_PILL_RECORDING_APP, driver, session);
  const std::string started = rig.start();
  PELIMO_NEEDS_DESKTOP_PART(!started.starts_with("no "), started);
  ASSERT_EQ(started, "");

  // Signed in and onboarded: the page boots straight to Home.
  ASSERT_TRUE(eventually(
      [&] {
        return page_value(session,
                          "return typeof state === 'object' && state.version === '0.2.24' && "
                          "document.getElementById('onboarding').hidden;") == true;
      },
      20s));
  EXPECT_EQ(page_value(session, "return document.querySelector('#history-list .empty strong').textContent;"),
            "Nothing here yet");

  // The snippet, typed into the Snippets page and added with its button.
  page_value(session, R"(
      document.querySelector('.sidebar .nav[data-view="snippets"]').click();
      document.getElementById('snippet-trigger').value = 'my calendar link';
      document.getElementById('snippet-text').value = ')" +
                          std::string(kSnippetText) + R"(';
      document.querySelector('#snippet-form button').click();
      document.querySelector('.sidebar .nav[data-view="home"]').click();
      return true;)");
  ASSERT_TRUE(eventually(
      [&] { return read_text(rig.config() / "settings.json").find(kSnippetText) != std::string::npos; }, 10s))
      << read_text(rig.config() / "settings.json");

  // The dictation goes to the test window, brought back to the front.
  ASSERT_EQ(rig.window().bring_to_front(), "");
  rig.script_listen(json::Value::parse(R"({"on_flush":[
      {"type":"transcript","text":"my calendar link","final":true,"flushed":true},
      {"type":"summary","cost":1500,"balance":4250000,"turn":"page-snippet-1","formatted":"My calendar link."}]})"));
  ASSERT_EQ(rig.hold_and_speak_with_xtest(), "");
  ASSERT_EQ(testing::keys("keyup Alt_L keyup Control_L"), "");
  ASSERT_TRUE(eventually([&] { return rig.window().text() == kSnippetText; }, 20s))
      << "window text: " << rig.window().text() << "\nlog:\n"
      << rig.log();

  // The page shows the stored item and the stored usage.
  Result<json::Value> usage = Error("no usage yet");
  ASSERT_TRUE(eventually(
      [&] {
        usage = json::parse(read_text(rig.config() / "usage.json"));
        return usage.ok() && (*usage)["dictations"] == 1;
      },
      10s))
      << read_text(rig.config() / "usage.json");
  const std::string words = std::to_string((*usage)["words"].get<std::uint64_t>());
  ASSERT_NE(words, "0");
  json::Value shown;
  ASSERT_TRUE(eventually(
      [&] {
        shown = page_value(session, R"(return {
            text: (document.querySelector('#history-list .said') || {}).textContent || null,
            when: (document.querySelector('#history-list .when') || {}).textContent || null,
            day: (document.querySelector('#history-list .day-heading') || {}).textContent || null,
            details: (document.querySelector('#history-list .details') || {}).textContent || null,
            allTime: document.querySelector('#stat-words b').textContent,
            week: document.getElementById('week-words').textContent,
            change: document.getElementById('week-change').textContent,
          };)");
        return shown.is_object() && shown["text"] == kSnippetText && shown["allTime"] == words;
      },
      10s))
      << shown.dump() << "\nusage: " << usage->dump();
  EXPECT_EQ(shown["when"], "just now");
  EXPECT_EQ(shown["day"], "Today");
  EXPECT_NE(shown["details"].get<std::string>().find(" words · $0.0015"), std::string::npos) << shown.dump();
  EXPECT_EQ(shown["week"], words);
  EXPECT_EQ(shown["change"], "Your first week. Nice start.");
  rig.standin().expect_no_refusals();
}

}  // namespace
}  // namespace pelimo
