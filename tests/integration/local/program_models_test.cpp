// The model commands through the real program, driven from its own page by
// WebKitWebDriver: get_state lists both models with what lies on disk, and
// local_remove deletes a model's folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "model_files.h"
#include "util/json.h"
#include "webdriver.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using testing::execute;
using testing::http_request;
using testing::webdriver_value;

// The body runs as an asynchronous script whose last argument is WebDriver's callback. It has to
// call done() on success and on failure alike, or the call waits until the script timeout.
json::Value invoke_script(const std::string& at, const std::string& body) {
  const std::string script =
      "const done = arguments[arguments.length - 1]; const api = window.__PELIMO__.core;\n" + body;
  auto ran = execute(at, script, true);
  EXPECT_EQ(ran.status, 200) << ran.body;
  return webdriver_value(ran);
}

TEST(ProgramModels, GetStateListsTheModelsOnDiskAndLocalRemoveDeletesOne) {
  testing::WebDriver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";
  const fs::path models = driver.home() / ".config/app.pelimo.desktop/models";
  // These three sizes add up to 969477513, the "bytes" expected for "small" below.
  testing::make_file(models / "small" / "config.json", 1967);
  testing::make_file(models / "small" / "tokenizer.json", 2480466);
  testing::make_file(models / "small" / "model.safetensors", 966995080);
  // The state still reports 292886385 bytes for "base", so that number is the model's full size
  // and not what lies on disk.
  testing::make_file(models / "base" / "config.json", 1983);  // the rest of "base" is missing

  const std::string at = driver.new_session(PELIMO_E2E_BIN);
  ASSERT_FALSE(at.empty());
  // The scripts below need the program's own page, since window.__PELIMO__ is looked up there.
  ASSERT_EQ(http_request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);

  EXPECT_EQ(invoke_script(at, "api.invoke('get_state', {}).then((s) => done(s.localModels), (e) => done({error: e}));"),
            json::Value::parse(R"([{"bytes":292886385,"id":"base","installed":false,"label":"Fast"},)"
                               R"({"bytes":969477513,"id":"small","installed":true,"label":"Accurate"}])"));

  // The last step asks for an unknown model and must be rejected. If an earlier step fails
  // instead, its error lands in "unknown" and the later fields are absent, so the comparison fails
  // too.
  EXPECT_EQ(invoke_script(at, R"JS(
    const got = {};
    api.invoke('local_remove', {id: 'small'})
      .then((r) => { got.removed = r; return api.invoke('get_state', {}); })
      .then((s) => { got.small = s.localModels[1].installed; return api.invoke('local_remove', {id: 'large'}); })
      .then(() => done({...got, unknown: 'resolved'}), (e) => done({...got, unknown: e}));
  )JS"),
            json::Value::parse(R"({"removed":null,"small":false,"unknown":"Unknown model"})"));
  EXPECT_FALSE(fs::exists(models / "small"));
  // Removing one model must leave the other's folder alone, even an incomplete one.
  EXPECT_TRUE(fs::exists(models / "base" / "config.json"));

  http_request("DELETE", at);
}

}  // namespace
}  // namespace pelimo
