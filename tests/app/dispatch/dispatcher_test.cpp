// How the dispatcher answers: the shell's messages for bad calls, the
// refusals before the state exists or without a handler, and exactly one
// answer per call whatever the work does.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "dispatch_fixture.h"

namespace pelimo::testing {
namespace {

using json::Value;

// One call with its wanted outcome; `what` only labels a failed check.
struct CallCase {
  const char* what;
  const char* name;
  Value args;
  std::string expected;  // the failure text, or "ran: <args the handler got>"
};

// Handlers that echo what they received, so a case can show both refusals and
// the arguments a command actually gets.
void register_echoes(app::Dispatcher& d) {
  // Arguments and answers are different JSON types, so the echo goes through text. Keys come out
  // in the sorted order of the arguments, which is why the expected texts have `down` before `vk`.
  auto echo = [](app::App&, const Value& args) -> app::Answer { return json::Ordered::parse(args.dump()); };
  // The split between on_main and on_runtime must follow the command table, because registering a
  // name on the wrong side throws.
  for (const char* name : {"window_key", "delete_history", "set_shortcut", "workspace_open_payment"})
    d.on_main(name, echo);
  // The arguments are taken by value, so they live in the coroutine's frame and stay valid when
  // the body runs after the call has returned.
  auto echo_async = [](app::App&, Value args) -> boost::asio::awaitable<app::Answer> {
    co_return json::Ordered::parse(args.dump());
  };
  for (const char* name : {"cloud_poll_login", "calendar_upcoming", "cloud_revoke_accessibility",
                           "workspace_request", "notes_stop", "get_state"})
    d.on_runtime(name, echo_async);
}

TEST_F(DispatchFixture, CallsAreCheckedAgainstTheTable) {
  // Without this, commands that need the shared state would be refused before their handlers could
  // echo anything.
  pretend_state_exists();
  register_echoes(dispatcher);
  // The wording tells a wrong type from a value out of range: "65" is an invalid type for a u32,
  // while -1 and 4294967296 are invalid values and 4294967295 passes. Optional arguments left out
  // reach the handler as null, so it sees every key of its command. A required JSON argument may
  // be null but not absent. Arguments that are no object count as having no keys, so the first
  // required one is reported missing, unless the command takes none.
  const std::vector<CallCase> cases = {
      {"other letter case", "Get_State", Value::object(), "Command Get_State not found"},
      {"unknown name", "get_states", Value::object(), "Command get_states not found"},
      {"snake_case key", "cloud_poll_login", {{"login_id", "a"}},
       "command cloud_poll_login missing required key loginId"},
      {"vk as text", "window_key", {{"vk", "65"}, {"down", true}},
       "invalid args `vk` for command `window_key`: invalid type: string \"65\", expected u32"},
      {"vk -1", "window_key", {{"vk", -1}, {"down", true}},
       "invalid args `vk` for command `window_key`: invalid value: integer `-1`, expected u32"},
      {"vk 1.5", "window_key", {{"vk", 1.5}, {"down", true}},
       "invalid args `vk` for command `window_key`: invalid type: floating point `1.5`, expected u32"},
      {"vk 2^32", "window_key", {{"vk", 4294967296ull}, {"down", true}},
       "invalid args `vk` for command `window_key`: invalid value: integer `4294967296`, expected u32"},
      {"vk null", "window_key", {{"vk", nullptr}, {"down", true}},
       "invalid args `vk` for command `window_key`: invalid type: null, expected u32"},
      {"first bad argument in table order wins", "window_key", {{"down", "no"}},
       "command window_key missing required key vk"},
      {"second argument", "window_key", {{"vk", 65}, {"down", 1}},
       "invalid args `down` for command `window_key`: invalid type: integer `1`, expected a boolean"},
      {"arguments not an object", "window_key", Value::array({65, true}),
       "command window_key missing required key vk"},
      {"extra keys ignored", "window_key", {{"vk", 4294967295u}, {"down", false}, {"extra", {1, 2}}},
       "ran: {\"down\":false,\"vk\":4294967295}"},
      {"at missing", "delete_history", Value::object(), "ran: {\"at\":null}"},
      {"at null", "delete_history", {{"at", nullptr}}, "ran: {\"at\":null}"},
      {"at a number", "delete_history", {{"at", 1700000000000ull}}, "ran: {\"at\":1700000000000}"},
      {"at as text", "delete_history", {{"at", "1"}},
       "invalid args `at` for command `delete_history`: invalid type: string \"1\", expected u64"},
      {"keys with a negative", "set_shortcut", {{"action", "dictate"}, {"keys", {17, -1}}},
       "invalid args `keys` for command `set_shortcut`: invalid value: integer `-1`, expected u32"},
      {"keys not a list", "set_shortcut", {{"action", "dictate"}, {"keys", 17}},
       "invalid args `keys` for command `set_shortcut`: invalid type: integer `17`, expected a sequence"},
      {"hours missing", "calendar_upcoming", Value::object(), "ran: {\"hours\":null}"},
      {"i64 at its lower end", "cloud_revoke_accessibility", {{"userId", INT64_MIN}},
       "ran: {\"userId\":-9223372036854775808}"},
      {"i64 past its upper end", "cloud_revoke_accessibility", {{"userId", 9223372036854775808ull}},
       "invalid args `userId` for command `cloud_revoke_accessibility`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"optional json left out", "workspace_request", {{"path", "/w"}, {"method", "GET"}},
       "ran: {\"body\":null,\"method\":\"GET\",\"path\":\"/w\"}"},
      {"required json given as null", "notes_stop", {{"template", nullptr}},
       "ran: {\"context\":null,\"template\":null}"},
      {"required json missing", "notes_stop", {{"context", 1}}, "command notes_stop missing required key template"},
      {"no-argument command ignores its arguments", "get_state", Value("anything"), "ran: {}"},
  };
  for (const auto& c : cases) {
    auto answers = call(c.name, c.args);
    // Runtime commands answer from another thread, so each case waits before its answer is read.
    ASSERT_EQ(answers->wait_for(1), 1u) << c.what;
    auto a = answers->first();
    EXPECT_EQ(a.ok() ? "ran: " + a->dump() : a.error().sentence(), c.expected) << c.what;
  }
  runtime.stop();
}

TEST_F(DispatchFixture, UnknownNameIsReportedToTheCaller) {
  bool answered = false;
  EXPECT_FALSE(dispatcher.dispatch("GET_STATE", Value::object(), [&](app::Answer) { answered = true; }));
  EXPECT_FALSE(answered);  // dispatch() leaves the answer to the bridge
  // The name is known, so this returns true even though the call is refused for want of state and
  // handler. The refusal is given before dispatch() returns, which lets the next line read a plain
  // bool.
  EXPECT_TRUE(dispatcher.dispatch("get_state", Value::object(), [&](app::Answer) { answered = true; }));
  EXPECT_TRUE(answered);
}

TEST_F(DispatchFixture, RefusalsBeforeTheWorkRuns) {
  // Counts handler entries, to tell a refusal made before the work from a failure inside it.
  std::atomic<int> runs = 0;
  dispatcher.on_main("undo_learned", [&](app::App&, const Value&) -> app::Answer {
    ++runs;
    return json::Ordered();
  });
  dispatcher.on_main("microphone_status", [&](app::App&, const Value&) -> app::Answer {
    ++runs;
    return json::Ordered("granted");
  });

  // Before the shared state exists: refused with a sentence, the pages retry.
  EXPECT_EQ(call("undo_learned", {{"word", "x"}})->text(), "Pelimo is still starting. Try again in a moment.");
  // Commands that do not touch the shared state answer already.
  EXPECT_EQ(call("microphone_status")->text(), "ok: \"granted\"");
  // The single run is microphone_status; undo_learned was refused without entering its handler.
  EXPECT_EQ(runs, 1);

  pretend_state_exists();
  // An empty ordered value prints as null. text() does not wait, so main commands must have
  // answered by the time the call returns.
  EXPECT_EQ(call("undo_learned", {{"word", "x"}})->text(), "ok: null");
  // A command whose subsystem registered nothing answers no made-up success.
  EXPECT_EQ(call("reset_usage")->text(), "This part of Pelimo isn't available yet.");
  auto async = call("get_state");
  // Even a runtime command is refused on the spot when it has no handler, so no waiting is needed
  // here.
  EXPECT_EQ(async->count(), 1u);
  EXPECT_EQ(async->text(), "This part of Pelimo isn't available yet.");
  // Only undo_learned ran since the last check.
  EXPECT_EQ(runs, 2);
}

TEST_F(DispatchFixture, WiringMistakesAreRefusedAtRegistration) {
  auto main_handler = [](app::App&, const Value&) -> app::Answer { return json::Ordered(); };
  auto async_handler = [](app::App&, Value) -> boost::asio::awaitable<app::Answer> { co_return json::Ordered(); };
  // Names must match a table entry exactly, including letter case.
  EXPECT_THROW(dispatcher.on_main("no_such_command", main_handler), std::logic_error);
  EXPECT_THROW(dispatcher.on_main("Save_Settings", main_handler), std::logic_error);
  EXPECT_THROW(dispatcher.on_main("get_state", main_handler), std::logic_error);  // a runtime command
  EXPECT_THROW(dispatcher.on_runtime("save_settings", async_handler), std::logic_error);
  // An empty handler is refused at once instead of failing at the first call. The refusal must
  // leave the name free, because the next line registers it.
  EXPECT_THROW(dispatcher.on_main("save_settings", app::MainHandler{}), std::logic_error);
  dispatcher.on_main("save_settings", main_handler);
  // A second handler for the same name is an error and does not silently replace the first.
  EXPECT_THROW(dispatcher.on_main("save_settings", main_handler), std::logic_error);
  EXPECT_TRUE(dispatcher.registered("save_settings"));
  // A command that is in the table still counts as unregistered until it has a handler.
  EXPECT_FALSE(dispatcher.registered("reset_usage"));
}

// Work that fails in every way a handler can: each call gets one answer, a
// sentence, and never the exception's own text.
TEST_F(DispatchFixture, FailingWorkIsAnsweredExactlyOnce) {
  pretend_state_exists();
  dispatcher.on_main("reset_usage", [](app::App&, const Value&) -> app::Answer {
    throw std::runtime_error("disk on fire");
  });
  // Context added later becomes the sentence shown, so the answer is "ignored?" and not "outer
  // sentence".
  dispatcher.on_main("bring_to_front", [](app::App&, const Value&) -> app::Answer {
    return Error("outer sentence").context("ignored?");
  });
  // By the time this throws, invoke() has long returned, so no try block around the call could
  // catch it; the failure has to be picked up where the task ends.
  dispatcher.on_runtime("get_state", [](app::App& app, Value) -> boost::asio::awaitable<app::Answer> {
    boost::asio::steady_timer t(app.runtime, std::chrono::milliseconds(1));
    co_await t.async_wait(boost::asio::use_awaitable);
    throw std::runtime_error("thrown after a wait");
    co_return json::Ordered();
  });
  dispatcher.on_runtime("list_mics", [](app::App&, Value) -> boost::asio::awaitable<app::Answer> {
    throw std::logic_error("thrown before the first suspension");
    // Never reached, yet needed: it makes the lambda a coroutine, so the throw happens inside the
    // task. Without it the lambda would throw while being called, which is the cloud_logout case
    // below.
    co_return json::Ordered();
  });
  // Throws while building the task, before any coroutine exists.
  dispatcher.on_runtime("cloud_logout", [](app::App&, Value) -> boost::asio::awaitable<app::Answer> {
    throw std::runtime_error("never a coroutine");
  });
  // An error that is returned keeps its own sentence, unlike the thrown ones, which all get the
  // same general text.
  dispatcher.on_runtime("cloud_account", [](app::App&, Value) -> boost::asio::awaitable<app::Answer> {
    co_return Error("Please sign in to Pelimo again.");
  });

  struct Case {
    const char* name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"reset_usage", std::string("Something went wrong. Try again.")},
      {"bring_to_front", "ignored?"},
      {"get_state", std::string("Something went wrong. Try again.")},
      {"list_mics", std::string("Something went wrong. Try again.")},
      {"cloud_logout", std::string("Something went wrong. Try again.")},
      {"cloud_account", "Please sign in to Pelimo again."},
  };
  // The replies hold the address of their recorder. Keeping each one on the heap leaves that
  // address unchanged while the vector grows.
  std::vector<std::unique_ptr<Answers>> all;
  // All calls are started before any is waited for, so one failing handler must not disturb the
  // others.
  for (const auto& c : cases) all.push_back(call(c.name));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(all[i]->wait_for(1), 1u) << cases[i].name;
    EXPECT_EQ(all[i]->text(), cases[i].expected) << cases[i].name;
  }
  // Counting only makes sense once no task can still answer. TearDown stops the runtime again, so
  // stop() must bear a second call.
  runtime.stop();  // nothing may answer a second time after the work has ended
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(all[i]->count(), 1u) << cases[i].name;
}

// Many runtime calls at once, some succeeding and some failing: every one is
// answered exactly once (run under the thread sanitizer as well).
TEST_F(DispatchFixture, ConcurrentRuntimeCallsAreEachAnsweredOnce) {
  pretend_state_exists();
  dispatcher.on_runtime("notes_unshare", [](app::App& app, Value args) -> boost::asio::awaitable<app::Answer> {
    auto id = args["id"].get<std::uint64_t>();
    // Waits of 0 to 6 microseconds let tasks finish in another order than they started. Call 7
    // waits 0 and returns an error since 7 % 3 is 1, call 5 waits 5 and succeeds with "ok: 5", and
    // call 6 waits 6 and throws.
    boost::asio::steady_timer t(app.runtime, std::chrono::microseconds(id % 7));
    co_await t.async_wait(boost::asio::use_awaitable);
    if (id % 3 == 0) throw std::runtime_error("boom");
    if (id % 3 == 1) co_return Error("No such note.");
    co_return json::Ordered(id);
  });
  constexpr int N = 300;
  std::vector<std::unique_ptr<Answers>> all;
  // All 300 calls go out before the first wait, so many are in flight together.
  for (int i = 0; i < N; ++i) all.push_back(call("notes_unshare", {{"id", i}}));
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(all[i]->wait_for(1), 1u);
    // Repeats the handler's three-way choice; a reply that reached the wrong recorder would show
    // here as a wrong text or number.
    std::string expected = i % 3 == 0 ? std::string("Something went wrong. Try again.")
                           : i % 3 == 1 ? std::string("No such note.")
                                        : "ok: " + std::to_string(i);
    EXPECT_EQ(all[i]->text(), expected);
  }
  runtime.stop();
  for (int i = 0; i < N; ++i) EXPECT_EQ(all[i]->count(), 1u);
}

// A task that never got to run, or never finished, because the runtime went
// away is still answered.
TEST(DispatcherShutdown, DroppedTasksAreAnswered) {
  FakeShell shell;
  FakeClock clock;
  // Declared outside the block because they must outlive the runtime: the replies write to them
  // while it is being torn down.
  Answers queued, suspended;
  {
    // No thread runs this context. Tasks advance only when poll() is called, so the test decides
    // exactly how far each one gets.
    auto io = std::make_unique<boost::asio::io_context>();
    app::App app{shell, clock, io->get_executor(), io->get_executor(), {}};
    app.state = state_stand_in();
    app::Dispatcher d(app);
    d.on_runtime("list_mics", [](app::App&, Value) -> boost::asio::awaitable<app::Answer> {
      // Had this run, the answer would be "ok: []", which the last checks would tell from the
      // shutdown sentence.
      co_return json::Ordered::array();
    });
    d.on_runtime("cloud_account", [](app::App& app, Value) -> boost::asio::awaitable<app::Answer> {
      boost::asio::steady_timer never(app.runtime, std::chrono::hours(1));
      co_await never.async_wait(boost::asio::use_awaitable);
      co_return json::Ordered();
    });
    // This call must come before poll() and the other one after it. Queued together, both would
    // start and no task would be left that never ran.
    d.invoke("cloud_account", Value::object(), suspended.reply());
    io->poll();  // starts the task, which then waits on its timer
    d.invoke("list_mics", Value::object(), queued.reply());
    // Neither task may have been answered yet, or the shutdown below would prove nothing.
    EXPECT_EQ(queued.count() + suspended.count(), 0u);
    // Destroying the context destroys the queued task and the suspended coroutine, and that alone
    // has to trigger their replies. It is done by hand here while the app and the dispatcher still
    // exist; both would otherwise be destroyed first, being declared after it.
    io.reset();  // the runtime goes away
  }
  // Exactly one answer each: being dropped must neither lose the reply nor give it twice.
  ASSERT_EQ(queued.count(), 1u);
  ASSERT_EQ(suspended.count(), 1u);
  EXPECT_EQ(queued.text(), "Pelimo is shutting down.");
  EXPECT_EQ(suspended.text(), "Pelimo is shutting down.");
}

}  // namespace
}  // namespace pelimo::testing
