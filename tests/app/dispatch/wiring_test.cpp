// The dispatcher as main builds it: the core's commands answer, the other
// subsystems' registrations are joined, and the rest are unavailable.
#include <gtest/gtest.h>

#include "app/dispatch/wiring.h"
#include "dispatch_fixture.h"

namespace pelimo::testing {
namespace {

TEST(BuildDispatcher, JoinsCoreAndSubsystemRegistrations) {
  FakeShell shell;
  FakeClock clock;
  app::App app{shell, clock, {}, {}, {}};
  app::CoreCommandHooks hooks;
  hooks.permissions.accessibility_granted = [] { return true; };
  auto registration = [](app::CommandRegistry& r) {
    r.on_main("notes_list", [](app::App&, const json::Value&) -> app::Answer { return json::Ordered::array(); });
  };
  auto d = app::build_dispatcher(app, std::move(hooks), {registration});

  for (const char* core : {"get_state", "save_settings", "reset_usage", "delete_history", "undo_learned",
                           "remove_style_rule", "set_launch_at_login", "bring_to_front", "microphone_status",
                           "request_microphone", "accessibility_status", "open_accessibility", "notes_list"})
    EXPECT_TRUE(d->registered(core)) << core;
  EXPECT_FALSE(d->registered("notes_get"));

  Answers a;
  d->invoke("accessibility_status", json::Value::object(), a.reply());
  EXPECT_EQ(a.text(), "ok: true");

  // A subsystem that registers a command of the core again is a wiring mistake.
  auto twice = [](app::CommandRegistry& r) {
    r.on_main("bring_to_front", [](app::App&, const json::Value&) -> app::Answer { return json::Ordered(); });
  };
  EXPECT_THROW(app::build_dispatcher(app, {}, {twice}), std::logic_error);
}

}  // namespace
}  // namespace pelimo::testing
