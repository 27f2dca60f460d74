// Private mode from the Settings page to a dictation, in the real program
// under WebKitWebDriver: both speech models are downloaded from the loopback
// model hub with their progress on the page, the downloaded "Fast" model is
// chosen with "Use", the mode set to "Always", and the next dictation is
// written by that model on the device, without a word reaching the service.
// The models are made by the test ("Fast" hears "hello world", "Accurate"
// only "world"), served under a table of the test program's own. Screenshots
// of the group go to the folder in PELIMO_SCREENSHOTS.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "designed_model.h"
#include "dictation_rig.h"
#include "model_files.h"
#include "util/base64.h"
#include "webdriver_launch.h"

namespace pelimo {
namespace {

using namespace dictation_rig;

constexpr const char* kRevision = "00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee";

// Publishes a model that hears `tokens` in anything under <hub>/test/<name>
// and answers its row for the program's table.
json::Value publish(const fs::path& hub, const std::string& id, const std::string& label, const std::string& name,
                    const std::vector<std::string>& tokens) {
  testing::DesignedModel design;
  design.generate(tokens);
  const testing::TestModelFiles files = design.files();
  json::Value row = {{"id", id}, {"label", label}, {"repository", "test/" + name}, {"revision", kRevision}};
  row["files"] = json::Value::array();
  for (const auto& [file, bytes] : {std::pair<std::string, const std::string*>{"config.json", &files.config},
                                    {"tokenizer.json", &files.tokenizer},
                                    {"model.safetensors", &files.weights}}) {
    testing::write_bytes(hub / "test" / name / kRevision / file, *bytes);
    row["files"].push_back({{"name", file}, {"sha256", testing::sha256_hex(*bytes)}, {"size", bytes->size()}});
  }
  return row;
}

// A few dictations into other applications, for the private apps' suggestions.
void store_history(const fs::path& config) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  json::Value items = json::Value::array();
  const char* apps[] = {"Google Chrome (Gmail)", "Signal", "1Password", "Signal", "Microsoft Outlook"};
  for (int i = 0; i < 5; ++i)
    items.push_back({{"at", now - (i + 1) * 600000},
                     {"app", apps[i]},
                     {"text", "Noted."},
                     {"raw", "noted"},
                     {"kind", "dictation"},
                     {"words", 1},
                     {"cost", 0.0002}});
  std::ofstream(config / "history.json") << items.dump(2);
}

json::Value page_value(const std::string& session, const std::string& script) {
  return testing::webdriver_value(testing::execute(session, script));
}

// The group's model rows as the page shows them: each row's texts, its
// buttons (a trailing "!" when disabled) and its bar's value.
constexpr const char* kRows = R"(
  const group = document.getElementById('private-group');
  return [...group.querySelectorAll('#models .model')].map((row) => [
    ...[...row.querySelectorAll('strong, .model-percent')].map((n) => n.textContent),
    ...[...row.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? '!' : '')),
    ...[...row.querySelectorAll('progress')].map((p) => p.value),
  ]);)";

void screenshot(const std::string& session, const std::string& name) {
  const char* folder = std::getenv("PELIMO_SCREENSHOTS");
  if (folder == nullptr) return;
  fs::create_directories(folder);
  // Once no finite animation runs (the toast sliding in); endless ones never end.
  ASSERT_TRUE(eventually(
      [&] {
        return page_value(session, R"(return document.getAnimations().filter((a) => a.playState === 'running' &&
          a.effect && a.effect.getComputedTiming().endTime !== Infinity).length;)") == 0;
      },
      5s, 50ms))
      << "the page never stood still";
  const json::Value png = testing::webdriver_value(testing::http_request("GET", session + "/screenshot"));
  ASSERT_TRUE(png.is_string()) << png.dump();
  const auto bytes = base64::decode(png.get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  std::ofstream(fs::path(folder) / (name + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
}

TEST(PrivateModePage, AModelDownloadedOnThePageWritesTheNextPrivateDictation) {
  Rig rig(PELIMO_TEST_MODELS_APP, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  const fs::path hub = rig.config().parent_path().parent_path() / "hub";
  rig.adjust_settings = [](settings::Settings& s) { s.local_model = "small"; };
  rig.prepare_config = [&](const fs::path& config) {
    const json::Value table = {publish(hub, "base", "Fast", "whisper-hello", {"\xC4\xA0hello", "\xC4\xA0world"}),
                               publish(hub, "small", "Accurate", "whisper-world", {"\xC4\xA0world"})};
    std::ofstream(config / "test-models.json") << table.dump();
    store_history(config);
  };
  std::unique_ptr<testing::WebDriver> driver;
  std::string session;
  rig.launch = under_webdriver(PELIMO_TEST_MODELS_APP, driver, session);
  rig.streams_to_service = false;
  const std::string started = rig.start();
  PELIMO_NEEDS_DESKTOP_PART(!started.starts_with("no "), started);
  ASSERT_EQ(started, "");
  rig.standin().post("/__control/hub", {{"folder", hub.string()}});

  ASSERT_TRUE(eventually(
      [&] {
        return page_value(session,
                          "return typeof state === 'object' && Array.isArray(state.localModels) && "
                          "document.getElementById('onboarding').hidden;") == true;
      },
      20s));
  page_value(session, R"(
      document.querySelector('.sidebar .nav[data-view="settings"]').click();
      document.getElementById('private-group').scrollIntoView({ block: 'center' });
      return true;)");
  EXPECT_EQ(page_value(session, kRows), json::Value::parse(R"([["Fast","Download"],["Accurate","Download"]])"));
  EXPECT_EQ(page_value(session, "return document.getElementById('private-mode').disabled;"), true);
  screenshot(session, "private-mode-no-model");

  const auto click = [&](const std::string& id, const std::string& text) {
    return page_value(session, fmt::format(R"(
        const b = [...document.querySelectorAll('#model-{} button')].find((x) => x.textContent === '{}');
        if (!b || b.disabled) return false;
        b.click();
        return true;)",
                                           id, text));
  };
  const auto rows = [&] { return page_value(session, kRows); };

  // "Accurate" first: the chosen model was not installed, now it is.
  ASSERT_EQ(click("small", "Download"), true);
  ASSERT_TRUE(eventually([&] { return rows()[1] == json::Value::parse(R"(["Accurate","In use!","Remove"])"); }, 20s))
      << rows().dump() << "\nlog:\n"
      << rig.log();

  // "Fast" with its files held back a while, so the page shows it under way.
  rig.standin().post("/__control/hub/faults",
                     json::Value::parse(R"([{"file":"tokenizer.json","answer":"serve","delay_ms":500,"times":1},
                                            {"file":"model.safetensors","answer":"serve","delay_ms":3000,"times":1}])"));
  ASSERT_EQ(click("base", "Download"), true);
  json::Value under_way;
  ASSERT_TRUE(eventually(
      [&] {
        under_way = rows()[0];
        return under_way.size() == 3 && under_way[2].is_number() && under_way[2].get<double>() > 0 &&
               under_way[2].get<double>() < 1;
      },
      5s, 20ms))
      << under_way.dump();
  EXPECT_EQ(under_way[1], fmt::format("{}%", static_cast<int>(std::lround(under_way[2].get<double>() * 100))));
  screenshot(session, "private-mode-downloading");
  ASSERT_TRUE(eventually([&] { return rows()[0] == json::Value::parse(R"(["Fast","Use","Remove"])"); }, 20s))
      << rows().dump() << "\nlog:\n"
      << rig.log();
  EXPECT_NE(rig.log().find("on-device model base: downloaded"), std::string::npos) << rig.log();

  // "Use" it, and keep every dictation on the device.
  ASSERT_EQ(click("base", "Use"), true);
  page_value(session, R"(
      const mode = document.getElementById('private-mode');
      mode.value = 'always';
      mode.dispatchEvent(new Event('change'));
      return true;)");
  ASSERT_TRUE(eventually(
      [&] {
        auto s = json::parse(read_text(rig.config() / "settings.json"));
        return s.ok() && (*s)["local_model"] == "base" && (*s)["private_mode"] == "always";
      },
      10s))
      << read_text(rig.config() / "settings.json");
  EXPECT_EQ(rows(), json::Value::parse(R"([["Fast","In use!","Remove"],["Accurate","Use","Remove"]])"));
  screenshot(session, "private-mode-in-use");

  // The dictation is written on the device by the model the page downloaded.
  ASSERT_EQ(rig.window().bring_to_front(), "");
  ASSERT_EQ(rig.hold_and_speak_with_xtest(), "");
  rig.release_with_xtest();
  ASSERT_TRUE(eventually([&] { return rig.window().text().find("hello world") != std::string::npos; }, 30s))
      << "window text: " << rig.window().text() << "\nlog:\n"
      << rig.log();
  EXPECT_NE(rig.log().find(", private"), std::string::npos) << rig.log();
  EXPECT_EQ(rig.listen_sessions().size(), 0u) << rig.listen_sessions().dump();
  rig.standin().expect_no_refusals();

  // The private apps, with suggestions from the history, the new dictation first.
  ASSERT_TRUE(eventually([&] { return page_value(session, "return state.history.length === 6;") == true; }, 10s))
      << page_value(session, "return state.history;").dump();
  page_value(session, R"(
      const mode = document.getElementById('private-mode');
      mode.value = 'apps';
      mode.dispatchEvent(new Event('change'));
      document.getElementById('private-app-input').value = 'Slack';
      document.querySelector('#private-app-form button').click();
      document.getElementById('private-apps-row').scrollIntoView({ block: 'end' });
      return true;)");
  const json::Value apps = page_value(session, R"(return {
      chips: [...document.querySelectorAll('#private-apps .chip span')].map((c) => c.textContent),
      suggestions: [...document.querySelectorAll('#private-suggestions button')].map((b) => b.textContent),
    };)");
  EXPECT_EQ(apps["chips"], json::Value::parse(R"(["Slack"])"));
  ASSERT_EQ(apps["suggestions"].size(), 4u) << apps.dump();
  EXPECT_EQ(apps["suggestions"][1], "+ Gmail") << apps.dump();
  EXPECT_EQ(apps["suggestions"][2], "+ Signal") << apps.dump();
  EXPECT_EQ(apps["suggestions"][3], "+ 1Password") << apps.dump();
  screenshot(session, "private-mode-apps");
}

}  // namespace
}  // namespace pelimo
