#pragma once
// Starts the rig's program under WebKitWebDriver in the rig's HOME, with the
// main window's page open, so a test can drive the page around a dictation.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "webdriver.h"

namespace pelimo::dictation_rig {

// For `Rig::launch`: fills `driver` and `session` (the WebDriver session's URL).
inline std::function<std::string(const std::filesystem::path&)> under_webdriver(
    std::string program, std::unique_ptr<testing::WebDriver>& driver, std::string& session) {
  return [program = std::move(program), &driver, &session](const std::filesystem::path& home) -> std::string {
    driver = std::make_unique<testing::WebDriver>(home);
    if (!driver->ready()) return "the web driver did not start";
    session = driver->new_session(program);
    if (session.empty()) return "the web driver started no program";
    const json::Value url = {{"url", "pelimo://app/index.html"}};
    if (testing::http_request("POST", session + "/url", url.dump()).status != 200) return "the page did not open";
    return "";
  };
}

}  // namespace pelimo::dictation_rig
