// The commands that edit the settings, history and usage records, with what
// stays in memory and on disk when a file cannot be written.
#include <cstdint>

#include "app/core/history.h"
#include "general_fixture.h"

namespace pelimo::testing {
namespace {

// Drives the editing commands through the dispatcher, then compares the live state, the record
// file in the temporary folder, and what the fake shell and the re-bind hook recorded. start()
// must come first in a test: it loads the records and creates the state and dispatcher that call()
// uses. block() makes a write fail by putting a directory where the file belongs. After such a
// failure save_settings leaves memory as it was, while the other edits keep their change in memory
// and still report the error.
constexpr std::int64_t HOUR = 3'600'000;

json::Value settings_arg(const settings::Settings& s) { return {{"settings", settings::to_value(s)}}; }

// Parses the file's text directly, without going through the store. A file that does not parse
// marks the test as failed and yields default settings, so the caller's remaining checks still
// run.
settings::Settings stored_settings(const std::filesystem::path& dir) {
  auto r = settings::read_settings_text(read_text(dir / "settings.json"));
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : settings::Settings{};
}

settings::HistoryItem item_at(std::int64_t at, std::string text = "t") {
  settings::HistoryItem i;
  i.at = static_cast<std::uint64_t>(at);
  i.text = std::move(text);
  return i;
}

std::vector<std::uint64_t> ats(const settings::History& h) {
  std::vector<std::uint64_t> out;
  for (const auto& i : h) out.push_back(i.at);
  return out;
}

TEST_F(GeneralFixture, SaveSettingsKeepsTheFieldsItDoesNotOwn) {
  start();
  // These values exist only in memory, and the incoming record disagrees with all three. Finding
  // them in the written file as well shows that the save takes them from the live settings,
  // neither from the page nor from the old file.
  state->settings.with([](settings::Settings& s) {
    s.style_rules = {{"email", "no_em_dash", "", ""}};
    s.style_seen = {{"email", 3}};
    s.hosting_active = true;
  });
  settings::Settings incoming;
  incoming.language = "de";
  incoming.shortcuts.dictate = {17, 91};
  incoming.style_rules = {{"chat", "lowercase", "", ""}};
  incoming.hosting_active = false;

  auto a = call("save_settings", settings_arg(incoming));
  ASSERT_TRUE(a.ok()) << a.error().sentence();
  EXPECT_TRUE(a->is_null());

  for (const auto& s : {state->settings.get(), stored_settings(dir)}) {
    EXPECT_EQ(s.language, "de");
    EXPECT_EQ(s.style_rules, (std::vector<style::Rule>{{"email", "no_em_dash", "", ""}}));
    EXPECT_EQ(s.style_seen, (std::map<std::string, std::uint32_t>{{"email", 3}}));
    EXPECT_TRUE(s.hosting_active);
  }
  ASSERT_EQ(rebinds.size(), 1u);
  EXPECT_EQ(rebinds[0].dictate, (hotkey::Keys{17, 91}));
  EXPECT_TRUE(shell.events().empty());  // no event after a save
}

// The notes' hosting switch stores "hosting_active" from another thread; a
// save of the settings that runs at the same moment must not undo it.
TEST_F(GeneralFixture, SaveSettingsKeepsHostingSwitchedWhileItRan) {
  start();
  // The hook runs on the thread that handles the save and takes the settings lock itself, so
  // save_settings must not hold that lock while it re-binds. It must also take hosting_active from
  // the live settings after the re-bind; a copy made before it would write the old value back.
  during_rebind = [this] {
    auto live = state->settings.lock();
    live->hosting_active = true;
    ASSERT_TRUE(state->store.save_settings(*live).ok());
  };
  settings::Settings incoming;
  incoming.display_name = "Ana";
  ASSERT_TRUE(call("save_settings", settings_arg(incoming)).ok());

  for (const auto& s : {state->settings.get(), stored_settings(dir)}) {
    EXPECT_TRUE(s.hosting_active);
    EXPECT_EQ(s.display_name, "Ana");
  }
}

TEST_F(GeneralFixture, SaveSettingsPrunesOrEmptiesTheHistory) {
  struct Case {
    const char* what;
    bool privacy;
    std::uint32_t hours;
    std::vector<std::int64_t> ages;  // item ages in ms before now, newest first
    std::vector<std::int64_t> kept_ages;
    bool file_written;
  };
  // The retention is held between 1 and 24 hours, and an item exactly at the limit stays: with 0
  // hours an age of HOUR is kept and HOUR + 1, one millisecond more, is dropped. The file is
  // written when items were removed, and with privacy on even if the history was already empty;
  // when nothing is old enough it is left alone.
  const std::vector<Case> cases = {
      {"privacy on, already empty", true, 24, {}, {}, true},
      {"privacy on", true, 24, {0, HOUR}, {}, true},
      {"nothing old enough", false, 24, {0, 23 * HOUR}, {0, 23 * HOUR}, false},
      {"0 hours keep one hour", false, 0, {0, HOUR, HOUR + 1}, {0, HOUR}, true},
      {"48 hours keep 24", false, 48, {0, 24 * HOUR, 24 * HOUR + 1, 30 * HOUR}, {0, 24 * HOUR}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file from the previous case would be loaded by start() and would make the existence check
    // below meaningless.
    std::filesystem::remove(dir / "history.json");
    start();
    const std::int64_t now = clock.unix_ms();
    settings::History h;
    for (auto age : c.ages) h.push_back(item_at(now - age));
    // Set in memory only, so history.json can appear only if the command writes it.
    state->history.set(h);

    settings::Settings incoming;
    incoming.privacy = c.privacy;
    incoming.history_hours = c.hours;
    ASSERT_TRUE(call("save_settings", settings_arg(incoming)).ok());

    std::vector<std::uint64_t> expected;
    for (auto age : c.kept_ages) expected.push_back(static_cast<std::uint64_t>(now - age));
    EXPECT_EQ(ats(state->history.get()), expected);
    EXPECT_EQ(std::filesystem::exists(dir / "history.json"), c.file_written);
    if (c.file_written) {
      EXPECT_EQ(ats(state->store.history()), expected);
    }
  }
}

// A directory in the way of "settings.json": the save answers the system's
// text, and nothing else happens.
TEST_F(GeneralFixture, SaveSettingsThatCannotWriteChangesNothing) {
  start();
  // With privacy on, a successful save would remove this item. Its survival, the language still
  // "en" and the empty rebinds show that the settings file is written before anything else is
  // touched.
  state->history.set({item_at(1)});  // far older than any retention
  block("settings.json");
  settings::Settings incoming;
  incoming.language = "pt";
  incoming.privacy = true;

  auto a = call("save_settings", settings_arg(incoming));
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence(), "Is a directory");
  EXPECT_EQ(state->settings.get().language, "en");
  EXPECT_EQ(state->history.get().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "history.json"));
  EXPECT_TRUE(rebinds.empty());
}

TEST_F(GeneralFixture, SaveSettingsRefusesAMalformedRecord) {
  start();
  auto a = call("save_settings", {{"settings", {{"history_hours", 24.5}}}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence().rfind("invalid args `settings` for command `save_settings`: ", 0), 0u)
      << a.error().sentence();
  // The folder starts empty, so the missing file proves that the refused call wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  EXPECT_TRUE(rebinds.empty());
}

TEST_F(GeneralFixture, ResetUsageEmptiesTheRecordEvenWhenTheWriteFails) {
  start();
  auto busy_usage = [this] {
    state->usage.with([](settings::Usage& u) {
      u.words = 40;
      u.transcribe_cost = 1.5;
      u.record("2023-11-14", "email", 3, 2.0, 10, false);
    });
  };
  busy_usage();
  block("usage.json");
  auto a = call("reset_usage");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence(), "Is a directory");
  EXPECT_EQ(state->usage.get(), settings::Usage{});  // the reset stands in memory

  unblock("usage.json");
  // The failed reset already emptied the record in memory, so it is filled again; otherwise the
  // successful reset would have nothing to clear.
  busy_usage();
  ASSERT_TRUE(call("reset_usage").ok());
  EXPECT_EQ(state->usage.get(), settings::Usage{});
  EXPECT_EQ(state->store.usage(), settings::Usage{});
  EXPECT_TRUE(std::filesystem::exists(dir / "usage.json"));
}

TEST_F(GeneralFixture, DeleteHistoryByTimeOrWhole) {
  struct Case {
    const char* what;
    json::Value args;
    std::vector<std::uint64_t> left;
  };
  const std::vector<Case> cases = {
      {"at left out", json::Value::object(), {}},
      {"at null", {{"at", nullptr}}, {}},
      {"at shared by two items", {{"at", 20}}, {30, 10}},
      {"at no item has", {{"at", 99}}, {30, 20, 20, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "history.json");
    start();
    state->history.set({item_at(30), item_at(20, "a"), item_at(20, "b"), item_at(10)});
    auto a = call("delete_history", c.args);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(ats(state->history.get()), c.left);
    // Written also when nothing matched.
    EXPECT_EQ(ats(state->store.history()), c.left);
    EXPECT_TRUE(std::filesystem::exists(dir / "history.json"));
  }

  // Continues with the state and dispatcher of the last case; block() first removes the file which
  // that case wrote.
  block("history.json");
  state->history.set({item_at(30), item_at(20)});
  auto a = call("delete_history", {{"at", 30}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence(), "Is a directory");
  EXPECT_EQ(ats(state->history.get()), (std::vector<std::uint64_t>{20}));  // the removal stands
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(GeneralFixture, UndoLearnedRemovesExactMatchesAndAnnounces) {
  start();
  state->settings.with([](settings::Settings& s) { s.vocabulary = {"Pelimo", "Kubernetes", "kubectl", "Kubernetes", "Ana"}; });

  struct Case {
    std::string word;
    std::vector<std::string> left;
  };
  // The cases share one state and run in order: the second removes both copies of "Kubernetes",
  // and the third expects the list that the second left.
  const std::vector<Case> cases = {
      {"kubernetes", {"Pelimo", "Kubernetes", "kubectl", "Kubernetes", "Ana"}},  // case counts
      {"Kubernetes", {"Pelimo", "kubectl", "Ana"}},
      {"never learned", {"Pelimo", "kubectl", "Ana"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    std::filesystem::remove(dir / "settings.json");
    shell.clear_events();
    // Events are cleared for each case, but the clickable calls pile up, so the new one is found
    // by comparing with the count before the command. Both signals are expected even when no word
    // matched.
    const auto pill_calls = shell.clickable_calls().size();

    auto a = call("undo_learned", {{"word", c.word}});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(state->settings.get().vocabulary, c.left);
    EXPECT_EQ(stored_settings(dir).vocabulary, c.left);  // written every time
    auto clicks = shell.clickable_calls();
    ASSERT_EQ(clicks.size(), pill_calls + 1);
    EXPECT_FALSE(clicks.back());
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "main");
    EXPECT_EQ(events[0].event, "settings-changed");
    EXPECT_TRUE(events[0].payload.is_null());
  }
}

TEST_F(GeneralFixture, RemoveStyleRuleRemovesEveryRuleWithTheKey) {
  start();
  // "|" is not escaped in keys, so these two rules share one.
  state->settings.with([](settings::Settings& s) {
    // A key is the four fields joined by "|". {"a|b", "c", "", ""} and {"a", "b|c", "", ""} both
    // give "a|b|c||", so one call removes both, while "email|no_em_dash||" stays.
    s.style_rules = {{"a|b", "c", "", ""}, {"email", "no_em_dash", "", ""}, {"a", "b|c", "", ""}};
  });
  ASSERT_TRUE(call("remove_style_rule", {{"key", "a|b|c||"}}).ok());
  const std::vector<style::Rule> left = {{"email", "no_em_dash", "", ""}};
  EXPECT_EQ(state->settings.get().style_rules, left);
  EXPECT_EQ(stored_settings(dir).style_rules, left);
  EXPECT_EQ(shell.events_named("settings-changed").size(), 1u);
}

// A settings write that fails: the change stays in memory for the next save,
// and the pill and the main window hear nothing.
TEST_F(GeneralFixture, EditsThatCannotWriteKeepTheChangeInMemory) {
  start();
  state->settings.with([](settings::Settings& s) {
    s.vocabulary = {"Pelimo", "Ana"};
    s.style_rules = {{"email", "no_em_dash", "", ""}};
  });
  block("settings.json");

  auto a = call("undo_learned", {{"word", "Ana"}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().sentence(), "Is a directory");
  auto b = call("remove_style_rule", {{"key", "email|no_em_dash||"}});
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().sentence(), "Is a directory");

  auto live = state->settings.get();
  EXPECT_EQ(live.vocabulary, (std::vector<std::string>{"Pelimo"}));
  EXPECT_TRUE(live.style_rules.empty());
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(shell.clickable_calls().empty());

  unblock("settings.json");
  // The word matches nothing, yet the command writes the whole settings record, and that carries
  // the style rule removal from the failed call to disk.
  ASSERT_TRUE(call("undo_learned", {{"word", "nothing"}}).ok());
  EXPECT_TRUE(stored_settings(dir).style_rules.empty());
}

TEST_F(GeneralFixture, BringToFrontShowsTheMainWindow) {
  start();
  // SetUp opened this window; closing it makes the command bring it back, not just raise it.
  shell.close_window("main");
  auto a = call("bring_to_front");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->is_null());
  EXPECT_EQ(shell.show_main_calls(), 1);
  EXPECT_TRUE(shell.window_exists("main"));
}

// get_state runs on the runtime beside the main thread's edits: each call is
// answered with a whole, consistent object (run under the thread sanitizer too).
TEST_F(GeneralFixture, StateReadsRunBesideEdits) {
  start();
  constexpr int N = 40;
  std::vector<std::future<app::Answer>> reads;
  for (int i = 0; i < N; ++i) {
    // The read is not waited for here, so it can overlap the edits that follow. A promise cannot
    // be copied, and the shared pointer keeps it alive inside the reply until the answer arrives.
    auto p = std::make_shared<std::promise<app::Answer>>();
    reads.push_back(p->get_future());
    dispatcher->invoke("get_state", json::Value::object(), [p](app::Answer a) { p->set_value(std::move(a)); });
    // Main-thread edits interleaved with the reads.
    settings::Settings incoming;
    incoming.vocabulary = {"w" + std::to_string(i)};
    ASSERT_TRUE(call("save_settings", settings_arg(incoming)).ok());
    ASSERT_TRUE(call("undo_learned", {{"word", "w" + std::to_string(i)}}).ok());
    ASSERT_TRUE(call("delete_history").ok());
  }
  for (auto& r : reads) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto a = r.get();
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a->size(), 13u);
    // Each round saves a single word and then removes it, so a read sees one word or none,
    // depending on when it ran. Two or more would mean a state that never existed.
    EXPECT_LE((*a)["settings"]["vocabulary"].size(), 1u);
  }
  EXPECT_TRUE(state->settings.get().vocabulary.empty());
}

}  // namespace
}  // namespace pelimo::testing
