// Every command of the pages: known by its exact name, registered and run on
// its own thread, taking exactly its argument keys.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/table.h"
#include "dispatch_fixture.h"
#include "support/files.h"

namespace pelimo::testing {
namespace {

using app::Thread;

// Holds the command table to one hand-written list of names, threads and keys in table order. The
// table and its export are compared with the list row by row, and the committed export with a
// fresh one. The dispatch test then registers a recording handler per row, splits the row's key
// text with keys_of, and calls with fitting values from sample and misfitting ones from wrong.
// Because rows are matched by position, a command that is added or moved must change at the same
// place here.
struct Expected {
  const char* name;
  Thread thread;
  // "key:form" separated by blanks; "?" after the form marks an optional key.
  const char* args;
};

constexpr Thread M = Thread::Main;
constexpr Thread R = Thread::Runtime;

// The commands as the pages know them.
const std::vector<Expected> COMMANDS = {
    {"get_state", R, ""},
    {"save_settings", M, "settings:json"},
    {"reset_usage", M, ""},
    {"delete_history", M, "at:u64?"},
    {"undo_learned", M, "word:text"},
    {"remove_style_rule", M, "key:text"},
    {"set_launch_at_login", R, "enabled:bool"},
    {"bring_to_front", M, ""},
    {"install_update", M, ""},
    {"request_microphone", M, ""},
    {"microphone_status", M, ""},
    {"accessibility_status", M, ""},
    {"open_accessibility", M, ""},
    {"window_key", M, "vk:u32 down:bool"},
    {"capture_shortcut", M, "start:bool"},
    {"set_shortcut", M, "action:text keys:u32s"},
    {"reset_shortcuts", M, ""},
    {"list_mics", R, ""},
    {"cloud_start_login", R, "email:text"},
    {"cloud_submit_code", R, "loginId:text code:text"},
    {"cloud_poll_login", R, "loginId:text"},
    {"cloud_account", R, ""},
    {"cloud_logout", R, ""},
    {"cloud_add_credit", R, "amount:u32 monthly:bool"},
    {"cloud_change_monthly", R, "action:text reason:text details:text"},
    {"cloud_redeem_code", R, "code:text"},
    {"cloud_join_accessibility", R, "reason:text note:text"},
    {"cloud_revoke_accessibility", R, "userId:i64"},
    {"cloud_owner_overview", R, ""},
    {"cloud_create_promo", R, "promo:json"},
    {"workspace_open_payment", M, "url:text"},
    {"workspace_select", R, "id:u64"},
    {"workspace_request", R, "path:text method:text body:json?"},
    {"quick_action", R, "action:text"},
    {"local_download", R, "id:text"},
    {"local_remove", M, "id:text"},
    {"notes_start", R, "kind:text"},
    {"notes_stop", R, "template:json context:json?"},
    {"notes_status", M, ""},
    {"notes_list", M, ""},
    {"notes_get", M, "id:u64"},
    {"notes_keep", M, "id:u64 keep:bool"},
    {"notes_delete", M, "id:u64"},
    {"notes_export", M, "id:u64"},
    {"notes_export_all", M, ""},
    {"notes_import", R, "template:json"},
    {"notes_import_stop", M, ""},
    {"notes_ask", R, "id:u64 question:text"},
    {"notes_rewrite", R, "id:u64 template:json"},
    {"notes_share", R, "id:u64 transcript:bool"},
    {"notes_unshare", R, "id:u64"},
    {"notes_sync", R, ""},
    {"hosting_status", R, ""},
    {"hosting_action", R, "action:text"},
    {"meeting_pending", M, ""},
    {"meeting_take", M, "id:u64"},
    {"meeting_dismiss", M, "id:u64"},
    {"calendar_status", M, ""},
    {"calendar_upcoming", R, "hours:u32?"},
    {"calendar_connect", R, "provider:text"},
    {"calendar_connect_icloud", R, "email:text password:text"},
    {"calendar_disconnect", M, "provider:text"},
    {"calendar_open", M, "url:text"},
    {"mcp_setup", M, ""},
    {"mcp_connect_claude", M, ""},
};

struct Key {
  std::string name;
  std::string form;
  bool optional;
};

// Splits at blanks, then at the colon, and keeps the order of the keys, which the export test
// relies on. "at:u64?" becomes name "at", form "u64", optional true; an empty string gives an
// empty list. A form must follow the colon, because back() needs a non-empty string.
std::vector<Key> keys_of(const Expected& e) {
  std::vector<Key> out;
  std::istringstream in(e.args);
  std::string word;
  while (in >> word) {
    auto colon = word.find(':');
    Key k{word.substr(0, colon), word.substr(colon + 1), false};
    if (k.form.back() == '?') {
      k.optional = true;
      k.form.pop_back();
    }
    out.push_back(k);
  }
  return out;
}

// A value of the right form, different per key so a handler can tell them apart.
json::Value sample(const Key& k, int n) {
  if (k.form == "text") return "t" + std::to_string(n);
  if (k.form == "bool") return n % 2 == 0;
  // The numbers start at or next to the limit of their range and move inwards by n, so a value
  // that passes through a narrower type is noticed. For n = 1 the u64 is 18446744073709551614,
  // which even a double cannot hold exactly.
  if (k.form == "u32") return 4294967295u - n;
  if (k.form == "u64") return 18446744073709551615ull - n;
  if (k.form == "i64") return -9223372036854775807ll + n;
  if (k.form == "u32s") return json::Value::array({n, 4294967295u});
  return json::Value{{"any", n}};  // json
}

// A value of a wrong form for the key; nullopt when every value fits (json).
std::optional<json::Value> wrong(const Key& k) {
  if (k.form == "text") return json::Value(5);
  if (k.form == "bool") return json::Value("true");
  // The integers miss their range by one: 4294967296 is just above the largest u32, -1 just below
  // the smallest u64, 9223372036854775808 just above the largest i64. In the u32s array only the
  // second element is bad, so checking the first alone would accept it.
  if (k.form == "u32") return json::Value(4294967296ull);
  if (k.form == "u64") return json::Value(-1);
  if (k.form == "i64") return json::Value(9223372036854775808ull);
  if (k.form == "u32s") return json::Value::array({1, -1});
  return std::nullopt;
}

TEST(CommandTable, NamesThreadsAndCountsMatchThePages) {
  auto table = app::command_table();
  ASSERT_EQ(table.size(), COMMANDS.size());
  std::set<std::string> names;
  int main_count = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, COMMANDS[i].name);
    EXPECT_EQ(table[i].thread, COMMANDS[i].thread) << COMMANDS[i].name;
    names.insert(std::string(table[i].name));
    main_count += table[i].thread == Thread::Main;
  }
  // The set drops repeats, so a name entered twice in both lists would pass the row checks above
  // but fail here. The totals are literals, so adding a row to both lists still means changing
  // them.
  EXPECT_EQ(names.size(), 65u);
  EXPECT_EQ(main_count, 33);
}

TEST(CommandTable, ExportCarriesEveryCommandWithItsKeys) {
  auto exported = app::command_table_json();
  ASSERT_EQ(exported.size(), COMMANDS.size());
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
    const auto& row = exported[i];
    EXPECT_EQ(row["name"], COMMANDS[i].name);
    EXPECT_EQ(row["thread"], COMMANDS[i].thread == M ? "main" : "runtime");
    auto keys = keys_of(COMMANDS[i]);
    ASSERT_EQ(row["args"].size(), keys.size()) << COMMANDS[i].name;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(row["args"][k]["key"], keys[k].name);
      EXPECT_EQ(row["args"][k]["optional"], keys[k].optional);
    }
  }
}

// The pages' tests read the committed copy of the export; it must not go stale.
TEST(CommandTable, CommittedExportIsCurrent) {
  const std::string committed = testing::read_text(std::filesystem::path(PELIMO_DISPATCH_GOLDEN_DIR) / "commands.json");
  EXPECT_EQ(committed, json::pretty(app::command_table_json()) + "\n")
      << "regenerate with: pelimo_command_table tests/app/dispatch/golden/commands.json";
}

// Registers every command on its expected thread, then calls each: with all
// keys it runs and receives exactly them; without a required key, or with a
// value of the wrong form, it is refused and its handler never runs.
TEST_F(DispatchFixture, EveryCommandRunsOnItsThreadWithItsKeys) {
  pretend_state_exists();
  // Guards the three maps, which runtime handlers fill from other threads. The handlers hold
  // references to record and so to these locals, and must not run once the test body has ended.
  std::mutex mu;
  std::map<std::string, json::Value> received;
  std::map<std::string, std::thread::id> ran_on;
  std::map<std::string, int> runs;
  auto record = [&](const std::string& name, const json::Value& args) {
    std::lock_guard lock(mu);
    received[name] = args;
    ran_on[name] = std::this_thread::get_id();
    ++runs[name];
  };
  for (const auto& e : COMMANDS) {
    std::string name = e.name;
    if (e.thread == M) {
      dispatcher.on_main(name, [&, name](app::App&, const json::Value& args) -> app::Answer {
        record(name, args);
        return json::Ordered(name);
      });
    } else {
      // A coroutine copies its parameters into its own frame but reads captures through the lambda
      // object. args taken by value therefore survives a suspension, while name is valid only as
      // long as the registered lambda exists.
      dispatcher.on_runtime(name, [&, name](app::App&, json::Value args) -> boost::asio::awaitable<app::Answer> {
        record(name, args);
        co_return json::Ordered(name);
      });
    }
  }

  const auto test_thread = std::this_thread::get_id();
  for (const auto& e : COMMANDS) {
    SCOPED_TRACE(e.name);
    auto keys = keys_of(e);
    json::Value args = json::Value::object();
    for (std::size_t i = 0; i < keys.size(); ++i) args[keys[i].name] = sample(keys[i], static_cast<int>(i));
    json::Value sent = args;
    sent["unusedExtra"] = 1;  // keys a command does not use are ignored

    auto answers = call(e.name, sent);
    if (e.thread == M) {
      // Answered inside the call, on the calling thread.
      ASSERT_EQ(answers->count(), 1u);
      EXPECT_EQ(answers->first_thread(), test_thread);
    } else {
      ASSERT_EQ(answers->wait_for(1), 1u);
      EXPECT_NE(answers->first_thread(), test_thread);
    }
    EXPECT_EQ(answers->text(), "ok: \"" + std::string(e.name) + "\"");
    {
      // The lock ends with this block. Main commands run their handler on this same thread, and
      // record locks mu again: calling delete_history without "at" below would deadlock if the
      // lock were still held.
      std::lock_guard lock(mu);
      // Compared with args, not with sent, so the extra key has to be gone before the handler sees
      // the object.
      EXPECT_EQ(received[e.name], args);
      EXPECT_EQ(ran_on[e.name] == test_thread, e.thread == M);
    }

    for (const auto& k : keys) {
      json::Value without = args;
      without.erase(k.name);
      auto a = call(e.name, without);
      ASSERT_EQ(a->wait_for(1), 1u);
      if (k.optional) {
        EXPECT_TRUE(a->first().ok()) << k.name;
      } else {
        EXPECT_EQ(a->text(), "command " + std::string(e.name) + " missing required key " + k.name);
      }
      if (auto bad = wrong(k)) {
        json::Value mistyped = args;
        mistyped[k.name] = *bad;
        auto b = call(e.name, mistyped);
        ASSERT_EQ(b->wait_for(1), 1u);
        // rfind from position 0 can match only at the start, so this tests the prefix and leaves
        // the detail after the colon free.
        EXPECT_EQ(b->text().rfind("invalid args `" + k.name + "` for command `" + e.name + "`: ", 0), 0u)
            << b->text();
      }
    }
  }
  // Only the complete calls ran: the full one and one per optional key left out.
  runtime.stop();
  // Counting comes after the runtime is stopped, since a handler wrongly started for a refused
  // call could otherwise add its run after the check.
  std::lock_guard lock(mu);
  for (const auto& e : COMMANDS) {
    auto keys = keys_of(e);
    // delete_history has one optional key and must have run twice; window_key has none and must
    // have run once. For a command that never ran, operator[] yields 0, which fails.
    EXPECT_EQ(runs[e.name], 1 + std::count_if(keys.begin(), keys.end(), [](const Key& k) { return k.optional; }))
        << e.name;
  }
}

}  // namespace
}  // namespace pelimo::testing
