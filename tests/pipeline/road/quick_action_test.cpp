// Quick re-writes of the last paste from the done pill, and their command.
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "pipeline/road/commands.h"
#include "road_fixture.h"

namespace pelimo::pipeline::test {
namespace {

using namespace std::chrono_literals;

class QuickActions : public RoadFixture {
 public:
  // Sets up what a finished dictation leaves behind. The paste and the newest history item hold
  // the same text, which is how an action recognises the item it may change. last_delivered stays
  // unset, so a test can see whether an action wrote it.
  QuickActions() {
    state->last_paste.set(app::LastPaste{"Hello there.", "um hello there", "Mail", "turn-9", clock.steady_now(), 77});
    state->history.set({{1, "Mail", "Hello there.", "um hello there", "dictation", 2, 0.001}});
    state->settings.with([](settings::Settings& s) {
      s.vocabulary = {"Pelimo"};
      s.snippets = {{"sig", "Best, Ann"}};
    });
  }
  // Starts the action and runs it to its end, so the caller can check the results right away.
  void act(std::string action) {
    auto task = quick_action(road, std::move(action));
    asio::co_spawn(io, std::move(task), asio::detached);
    settle();
  }
};

TEST_F(QuickActions, RewriteReplacesThePasteAndUpdatesEveryRecord) {
  command_answer = std::string("Hi.");
  act("shorter");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].turn, "turn-9");
  EXPECT_EQ(commands[0].instruction,
            "Make this shorter and tighter. Keep the meaning, the language, and the speaker's voice.");
  EXPECT_EQ(commands[0].selection, "Hello there.");
  EXPECT_EQ(commands[0].app, "Mail");
  EXPECT_EQ(commands[0].vocabulary, std::vector<std::string>{"Pelimo"});
  EXPECT_EQ(commands[0].snippet_triggers, std::vector<std::string>{"sig"});
  ASSERT_EQ(replaced.size(), 1u);
  // The replacement goes to process 77, the one recorded with the paste.
  EXPECT_EQ(replaced[0], (std::pair<std::int64_t, std::string>{77, "Hi."}));
  EXPECT_EQ(state->last_delivered.get(), "Hi.");
  EXPECT_EQ(state->history.get().front().text, "Hi.");
  // The heard words stay as they were, so only the delivered text of the item changes.
  EXPECT_EQ(state->history.get().front().raw, "um hello there");
  // The stored history has to change along with the one in memory, or the old text would be back
  // after a restart.
  EXPECT_EQ(state->store.history().front().text, "Hi.");
  // That event would announce a new item, while here an existing one was rewritten.
  EXPECT_TRUE(shell.events_named("history-item").empty());
  // The text before the caret is now the new one.
  ASSERT_TRUE(state->recent_paste.get().has_value());
  EXPECT_EQ(state->recent_paste.get()->text, "Hi.");
  EXPECT_EQ(state->recent_paste.get()->pid, 77);
  EXPECT_EQ(logs.back(), "quick action: shorter (1 words)");
  EXPECT_EQ(pill_states(), (std::vector<std::string>{"thinking", "toast"}));
  EXPECT_EQ(json::compact(pills()[0]), R"({"state":"thinking","instruction":"Shorter"})");
  EXPECT_EQ(json::compact(pills()[1]), R"({"state":"toast","text":"✓ Shorter"})");
  // A single call with false: the pill stops taking clicks and isn't made clickable again by the
  // action.
  EXPECT_EQ(shell.clickable_calls(), (std::vector<bool>{false}));
}

// The heard words are already in the last paste, so undo has nothing to wait for. That is why it
// needs no turn and shows no "thinking" pill, just the toast.
TEST_F(QuickActions, UndoPastesTheHeardTextWithoutTheService) {
  act("undo");
  EXPECT_TRUE(commands.empty());
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].second, "um hello there");
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"toast","text":"✓ Undo formatting"})");
  EXPECT_EQ(pills().size(), 1u);
}

struct AgeCase {
  std::chrono::milliseconds age;
  bool accepted;
};

// The age is cut down to whole seconds before it is compared: 29,999 ms counts as 29 and passes,
// 30 s counts as 30 and is refused.
TEST_F(QuickActions, AcceptedWhileYoungerThan30WholeSeconds) {
  for (auto c : {AgeCase{29'999ms, true}, AgeCase{30s, false}}) {
    // Each round needs a fresh paste, because the action before it used up the last one.
    state->last_paste.set(app::LastPaste{"Hello there.", "hello there", "Mail", "t", clock.steady_now(), 77});
    advance(c.age);
    replaced.clear();
    act("friendlier");
    EXPECT_EQ(replaced.size(), c.accepted ? 1u : 0u) << c.age.count();
    if (!c.accepted) {
      EXPECT_EQ(json::compact(pills().back()),
                R"({"state":"error","text":"That dictation is too old to change. Select it and use Command Mode."})");
    }
  }
}

// An action takes the last paste away when it starts, and a success doesn't put it back. The
// second one finds nothing and gets the same sentence as one that came too late.
TEST_F(QuickActions, SecondActionOnTheSameDictationIsTooOld) {
  act("formal");
  act("formal");
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_EQ(logs.back(),
            "quick action failed: That dictation is too old to change. Select it and use Command Mode.");
}

TEST_F(QuickActions, FailuresLeaveTextAndHistoryAlone) {
  struct Case {
    const char* action;
    std::function<void(QuickActions&)> arrange;
    std::string sentence;
  };
  // The failures come at different points: an unknown name, a paste without a turn, a failed
  // service call and a failed replacement. The text and the records must be left alone after each
  // of them.
  const std::vector<Case> cases = {
      {"longer", nullptr, "Unknown action"},
      {"shorter", [](QuickActions& f) { f.state->last_paste.with([](auto& p) { p->turn.reset(); }); },
       "Couldn't reach Pelimo. Try again."},
      {"shorter", [](QuickActions& f) { f.command_answer = Error("Couldn't reach Pelimo. Check your connection."); },
       "Couldn't reach Pelimo. Check your connection."},
      {"undo", [](QuickActions& f) { f.replace_result = Error("You switched apps, so nothing was changed."); },
       "You switched apps, so nothing was changed."},
  };
  for (const auto& c : cases) {
    // Set again for every case, since even an unknown action uses up the paste. The history needs
    // no such reset, because a failure must leave it as it was.
    state->last_paste.set(app::LastPaste{"Hello there.", "um hello there", "Mail", "turn-9", clock.steady_now(), 77});
    command_answer = std::string("Hi.");
    replace_result = {};
    if (c.arrange) c.arrange(*this);
    act(c.action);
    EXPECT_EQ(json::compact(pills().back()), json::compact(json::Ordered{{"state", "error"}, {"text", c.sentence}}))
        << c.action;
    EXPECT_EQ(logs.back(), "quick action failed: " + c.sentence);
    EXPECT_FALSE(state->last_paste.get().has_value()) << "used up";
    EXPECT_EQ(state->history.get().front().text, "Hello there.");
    EXPECT_FALSE(state->last_delivered.get().has_value());
  }
}

// If the newest item's text isn't the pasted one, it belongs to something else and must not be
// overwritten. The paste itself is still replaced, and last_delivered follows it.
TEST_F(QuickActions, HistoryLeftAloneWhenItsNewestItemIsAnotherText) {
  state->history.set({{1, "Mail", "something else", "", "dictation", 2, 0}});
  act("undo");
  EXPECT_EQ(state->history.get().front().text, "something else");
  EXPECT_EQ(state->last_delivered.get(), "um hello there");
}

// A registry that keeps the handlers by name.
struct Registry : app::CommandRegistry {
  // Handlers for the main thread are ignored; the test needs only those registered for the
  // runtime.
  void on_main(std::string_view, app::MainHandler) override {}
  void on_runtime(std::string_view name, app::AsyncHandler h) override { handlers[std::string(name)] = std::move(h); }
  std::map<std::string, app::AsyncHandler> handlers;
};

TEST_F(QuickActions, CommandAnswersNullWhateverTheOutcome) {
  Registry registry;
  register_commands(registry, road);
  ASSERT_EQ(registry.handlers.count("quick_action"), 1u);
  std::vector<app::Answer> answers;
  // Runs each call to its end before the next one starts, so the answers line up with the calls by
  // index.
  auto call = [&](json::Value args) {
    auto task = registry.handlers["quick_action"](app, std::move(args));
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr, app::Answer a) { answers.push_back(std::move(a)); });
    settle();
  };
  call(json::Value{{"action", "longer"}});
  call(json::Value::object());
  call(json::Value{{"action", 3}});
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].ok());
  // The action failed, yet the command succeeds with null: the user learns of the failure from the
  // pill, not from the answer.
  EXPECT_TRUE(answers[0]->is_null());
  EXPECT_EQ(json::compact(pills().back()), R"({"state":"error","text":"Unknown action"})");
  // Bad arguments are a different matter and do fail the command. A missing key and a value of the
  // wrong type, here the number 3, each have their own sentence.
  ASSERT_FALSE(answers[1].ok());
  EXPECT_EQ(answers[1].error().sentence(), "command quick_action missing required key action");
  ASSERT_FALSE(answers[2].ok());
  EXPECT_EQ(answers[2].error().sentence(), "invalid args `action` for command `quick_action`");
}

}  // namespace
}  // namespace pelimo::pipeline::test
