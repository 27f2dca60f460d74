#pragma once
// What the meeting prompt's tests share: an application handle over a fake
// shell with the pill and main windows, a clock that moves only when told,
// and the pill's states written short.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "meetings/prompt/prompt.h"
#include "support/fake_shell.h"
#include "util/clock.h"

namespace pelimo::meetings {

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.add_window("pill");
    // Nothing of an earlier test stays on screen or waiting.
    hide(app);
    (void)meeting_pending();
    shell.clear_events();
  }
  void TearDown() override {
    hide(app);
    (void)meeting_pending();
  }

  // "meeting/kind/app/title" for a prompt, "meeting-end" for a withdrawal.
  std::vector<std::string> pill_states() const {
    std::vector<std::string> out;
    for (const auto& e : shell.events_named("pill")) {
      const auto& p = e.payload;
      if (p.at("state") == "meeting-end") {
        out.push_back("meeting-end");
        continue;
      }
      auto text = [&](const char* key) {
        return p.at(key).is_null() ? std::string("null") : p.at(key).get<std::string>();
      };
      out.push_back("meeting/" + p.at("kind").get<std::string>() + "/" + text("app") + "/" + text("title"));
    }
    return out;
  }

  testing::FakeShell shell;
  FakeClock clock;
  app::App app{shell, clock, {}, {}, {}};
};

}  // namespace pelimo::meetings
