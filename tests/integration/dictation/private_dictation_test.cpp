// Private dictation through the whole program on a real desktop, with a
// generated on-device model installed in place of the "base" model: the
// recorded sentence never leaves the device and the model's text lands in the
// test window; and with private mode off but the service unreachable, the
// dictation falls back to the device and still delivers.
#include <gtest/gtest.h>

#include "designed_model.h"
#include "dictation_rig.h"
#include "local/models.h"

namespace pelimo {
namespace {

using namespace dictation_rig;

// A model that hears "hello world" in anything.
testing::TestModelFiles hello_world_model() {
  testing::DesignedModel design;
  design.generate({"\xC4\xA0hello", "\xC4\xA0world"});
  return design.files();
}

void install(const fs::path& config) {
  ASSERT_TRUE(testing::install_at_table_sizes(config, *local::find_model("base"), hello_world_model()));
}

TEST(PrivateDictation, TheOnDeviceModelsTextIsPastedAndNothingReachesTheService) {
  Rig rig(PELIMO_PILL_RECORDING_APP, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  rig.adjust_settings = [](settings::Settings& s) {
    s.private_mode = "always";
    s.local_model = "base";
  };
  rig.prepare_config = install;
  rig.streams_to_service = false;
  const std::string started = rig.start();
  ASSERT_EQ(started, "");

  ASSERT_EQ(rig.hold_and_speak_with_xtest(), "");
  rig.release_with_xtest();
  TestWindow& window = rig.window();
  ASSERT_TRUE(eventually([&] { return window.text().find("hello world") != std::string::npos; }, 30s))
      << "window text: " << window.text() << "\nlog:\n"
      << rig.log();
  EXPECT_EQ(rig.listen_sessions().size(), 0u) << rig.listen_sessions().dump();
  EXPECT_EQ(rig.log().find("dictation failed"), std::string::npos) << rig.log();
}

TEST(PrivateDictation, WithTheServiceDownADictationFallsBackToTheDevice) {
  Rig rig(PELIMO_PILL_RECORDING_APP, PELIMO_STANDIN, PELIMO_TEST_WINDOW);
  rig.adjust_settings = [](settings::Settings& s) { s.local_model = "base"; };
  rig.prepare_config = install;
  const std::string started = rig.start();
  ASSERT_EQ(started, "");
  rig.stop_standin();

  ASSERT_EQ(rig.hold_and_speak_with_xtest(), "");
  rig.release_with_xtest();
  TestWindow& window = rig.window();
  ASSERT_TRUE(eventually([&] { return window.text().find("hello world") != std::string::npos; }, 40s))
      << "window text: " << window.text() << "\nlog:\n"
      << rig.log();
  EXPECT_NE(rig.log().find("transcribing on this PC"), std::string::npos) << rig.log();
}

}  // namespace
}  // namespace pelimo
