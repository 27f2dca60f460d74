// get_state: the object the main window starts from.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "general_fixture.h"
#include "util/log.h"

namespace pelimo::testing {
namespace {

// A first start: no files at all. The answer is compared byte for byte, in
// the form the pages receive it (one line, keys in ascending order).
TEST_F(GeneralFixture, FirstStartMatchesGolden) {
  start();
  auto a = call("get_state");
  ASSERT_TRUE(a.ok()) << a.error().sentence();
  // The compact text has no line end of its own and the golden file closes with one, so it is
  // added here before the byte comparison.
  EXPECT_EQ(json::compact(*a) + "\n", golden("first_start_state.json"));
}

TEST_F(GeneralFixture, StateReflectsLiveRecordsAndHooks) {
  auto h = hooks();
  std::filesystem::path models_asked_for;
  // The lambda writes to models_asked_for by reference, so the folder handed to the hook can be
  // compared once get_state has run. The variable must outlive the calls made through the hook.
  h.local_models = [&](const std::filesystem::path& folder) {
    models_asked_for = folder;
    return json::Value::array({{{"bytes", 57}, {"id", "tiny"}, {"installed", false}, {"label", "Tiny"}}});
  };
  h.update_ready = [] { return std::optional<std::string>("0.3.0"); };
  // The hooks are moved in here, so they have to be complete before this line. What follows
  // changes the keychain, the autostart flag, the settings and the usage after the start, and the
  // answer must show those later values.
  start(std::move(h));
  keychain->seed("Pelimo", "session", "token");
  autostart = true;
  state->settings.with([](settings::Settings& s) {
    // The key joins the four fields with bars and escapes nothing. The empty third and fourth
    // fields still leave their bars, giving "email|no_em_dash||", and the bar inside "a|b" is
    // kept, giving "chat|a|b|x|y".
    s.style_rules = {{"email", "no_em_dash", "", ""}, {"chat", "a|b", "x", "y"}};
  });
  state->usage.with([](settings::Usage& u) {
    // 0.25 and 0.5 add up to 0.75 without rounding in binary, so the test can compare the sum with
    // plain equality.
    u.transcribe_cost = 0.25;
    u.cleanup_cost = 0.5;
    u.words = 12;
  });
  settings::HistoryItem item;
  item.at = 5;
  item.app = "Mail";
  item.text = "hi";
  state->history.set({item});

  auto s = state_json();
  // The number of members is pinned, so adding or dropping one in get_state has to be matched here
  // and in the golden file.
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s["styleRules"], json::Value::parse(R"([{"key":"email|no_em_dash||","label":"No em dashes in emails"},
                                                    {"key":"chat|a|b|x|y","label":")" +
                                                style::describe({"chat", "a|b", "x", "y"}) + R"("}])"));
  EXPECT_EQ(s["totalCost"], 0.75);
  EXPECT_EQ(s["usage"]["words"], 12);
  EXPECT_EQ(s["history"].size(), 1u);
  EXPECT_EQ(s["history"][0]["app"], "Mail");
  EXPECT_EQ(s["keys"], json::Value({{"session", true}}));
  EXPECT_EQ(s["launchAtLogin"], true);
  EXPECT_EQ(s["updateReady"], "0.3.0");
  EXPECT_EQ(s["localModels"][0]["id"], "tiny");
  EXPECT_EQ(models_asked_for, dir);
  EXPECT_EQ(s["settings"]["style_rules"].size(), 2u);

  // A cost sum that is not a finite number shows as null; a keychain that
  // cannot be read counts as signed out; a failing facility reads as false.
  state->usage.with([](settings::Usage& u) { u.transcribe_cost = std::numeric_limits<double>::infinity(); });
  // The token seeded above is still stored, so the false below comes from the failed read and not
  // from a missing session. The cleanup cost is still 0.5 as well, and infinity plus 0.5 stays
  // infinite.
  keychain->fail_reads(true);
  s = state_json();
  EXPECT_TRUE(s["totalCost"].is_null());
  EXPECT_EQ(s["keys"], json::Value({{"session", false}}));
}

TEST_F(GeneralFixture, LaunchAtLoginRoundTrip) {
  start();
  EXPECT_EQ(state_json()["launchAtLogin"], false);
  auto a = call("set_launch_at_login", {{"enabled", true}});
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(state_json()["launchAtLogin"], true);

  // From here the fixture's hook reports an error. Its sentence reaches the caller unchanged, and
  // the flag keeps the true set by the first call, so a refused change must not show up in the
  // state.
  autostart_error = "Couldn't write the autostart entry.";
  a = call("set_launch_at_login", {{"enabled", false}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence(), "Couldn't write the autostart entry.");
  EXPECT_EQ(state_json()["launchAtLogin"], true);
}

TEST_F(GeneralFixture, AJobThatThrowsAnswersTheGeneralSentenceAndLogsWhatBroke) {
  // The log is pointed at the test's folder before any command runs, because pelimo.log is read
  // back from there at the end.
  log::init(dir);
  auto h = hooks();
  // These hooks throw instead of returning an error. A returned error is shown in its own words,
  // as in the test above, while the text of an exception goes to the log and the caller gets the
  // general sentence.
  h.set_launch_at_login = [](bool) -> Result<void> { throw std::runtime_error("autostart folder vanished"); };
  h.keys_status = []() -> json::Value { throw std::runtime_error("keychain went away"); };
  start(std::move(h));
  for (const char* command : {"set_launch_at_login", "get_state"}) {
    auto a = call(command, {{"enabled", true}});
    ASSERT_FALSE(a.ok()) << command;
    EXPECT_EQ(a.error().sentence(), "Something went wrong. Try again.") << command;
  }
  const std::string log = read_text(dir / "pelimo.log");
  EXPECT_NE(log.find("command: set_launch_at_login failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("autostart folder vanished"), std::string::npos) << log;
  EXPECT_NE(log.find("command: get_state failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("keychain went away"), std::string::npos) << log;
}

TEST_F(GeneralFixture, WithoutTheDesktopLayerLaunchAtLoginIsUnavailable) {
  // With no hook set, changing the setting fails with a fixed sentence, yet get_state still
  // answers and gives false for launchAtLogin.
  start(app::GeneralHooks{});
  auto a = call("set_launch_at_login", {{"enabled", true}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence(), "This part of Pelimo isn't available yet.");
  EXPECT_EQ(state_json()["launchAtLogin"], false);
}

}  // namespace
}  // namespace pelimo::testing
