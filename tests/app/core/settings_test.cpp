/*
 * Checks the settings record on its way to and from settings.json. Store adds the product word,
 * the one-time migrations and the rescue of unreadable files, whereas read_settings and to_value
 * convert the bare record without these steps. File tests compare whole bytes, because loading
 * must leave a readable file as it was and move an unreadable one aside intact.
 */
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include "app/core/store.h"
#include "test_files.h"

namespace pelimo::settings {
namespace {

using testing::golden;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The record that the full golden file holds, with every key away from its default.
Settings full_record() {
  Settings s;
  s.language = "multi";
  s.format_level = "high";
  s.vocabulary = {"Pelimo", "Kubernetes", "naïve café"};
  s.snippets = {{"my address", "1 Main St\nSpringfield"}, {"sig", "— Zoë \"Z\""}};
  s.shortcuts.dictate = {18, 17};
  s.shortcuts.command = {255};
  // Empty on purpose: a shortcut without keys must survive the round trip and not turn back into
  // its default.
  s.shortcuts.copy_last = {};
  s.mic = "USB Mic";
  s.sounds = false;
  // Off survives a load only while mute_default_applied is true in the file; without that marker
  // the load switches it on again.
  s.mute_media = false;
  s.auto_learn = false;
  s.privacy = true;
  // 0 and the largest u32 are stored as they are; the file layer does not clamp them.
  s.history_hours = 0;
  s.notes_days = 4294967295u;
  s.hosting_active = true;
  s.meeting_detect = false;
  s.display_name = "Zoë";
  s.translate_to = "Spanish";
  s.onboarded = true;
  s.private_mode = "apps";
  s.private_apps = {"Signal"};
  s.local_model = "small";
  s.voice_commands = false;
  s.style_rules = {{"email", "sign_off", "", "Best,\nZoë"}};
  // Listed out of alphabetical order, so the golden file also pins the order in which the writer
  // puts the keys.
  s.style_seen = {{"banana", 2}, {"apple", 1}, {"Zed", 3}};
  return s;
}

TEST(SettingsFile, WritesTheGoldenFilesByteForByteAndReadsThemBack) {
  struct Case {
    const char* golden;
    Settings record;
  };
  for (const auto& c : {Case{"settings_default.json", Settings::defaults()},
                        Case{"settings_full.json", full_record()}}) {
    SCOPED_TRACE(c.golden);
    TempDir dir;
    Store store(dir.path());
    ASSERT_TRUE(store.save_settings(c.record).ok());
    EXPECT_EQ(read_text(dir / "settings.json"), golden(c.golden));

    Settings back = store.settings();
    Settings expected = c.record;
    // The product word is enforced on the way through the file, so the expected record is brought
    // to the same form before comparing.
    expected.keep_brand_word();
    EXPECT_EQ(back, expected);
  }
}

TEST(SettingsFile, SavingAppliesTheProductWordToTheFileOnly) {
  TempDir dir;
  Store store(dir.path());
  Settings live;
  // The word stands in the middle and in capitals: the file gets it first and as "Pelimo", the
  // others keep their order, and the record in memory keeps its own list.
  live.vocabulary = {"alpha", "PELIMO", "beta"};
  ASSERT_TRUE(store.save_settings(live).ok());
  EXPECT_EQ(live.vocabulary, (std::vector<std::string>{"alpha", "PELIMO", "beta"}));
  auto written = read_settings_text(read_text(dir / "settings.json"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->vocabulary, (std::vector<std::string>{"Pelimo", "alpha", "beta"}));
}

TEST(SettingsFile, NoFileGivesTheDefaultsWithTheProductWordAndWritesNothing) {
  TempDir dir;
  Settings s = Store(dir.path()).settings();
  Settings expected;
  expected.vocabulary = {"Pelimo"};
  EXPECT_EQ(s, expected);
  // Loading must not create a settings file as a side effect.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Files that read: what the load makes of them. The file itself is never touched.
TEST(SettingsFile, LoadAppliesTheProductWordAndTheMigrations) {
  struct Case {
    const char* name;
    const char* file;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*check)(const Settings&);
  };
  // A marker says that a changed default was already applied to this record. Without it, "medium"
  // becomes "light" and mute off becomes on; with it, the stored choice stands. The marker is set
  // even when the value needed no change, so a later choice of "medium" is not overridden.
  const Case cases[] = {
      {"empty object runs both migrations", "{}",
       [](const Settings& s) {
         EXPECT_TRUE(s.mute_media);
         EXPECT_EQ(s.format_level, "light");
         EXPECT_TRUE(s.mute_default_applied);
         EXPECT_TRUE(s.light_default_applied);
       }},
      {"medium without marker becomes light", R"({"format_level":"medium"})",
       [](const Settings& s) { EXPECT_EQ(s.format_level, "light"); }},
      {"medium with marker stays", R"({"format_level":"medium","light_default_applied":true})",
       [](const Settings& s) { EXPECT_EQ(s.format_level, "medium"); }},
      {"other case is not medium", R"({"format_level":"Medium"})",
       [](const Settings& s) {
         // The migration matches "medium" exactly, so another case passes through unchanged.
         EXPECT_EQ(s.format_level, "Medium");
         EXPECT_TRUE(s.light_default_applied);
       }},
      {"mute off without marker becomes on", R"({"mute_media":false})",
       [](const Settings& s) { EXPECT_TRUE(s.mute_media); }},
      {"mute off with marker stays", R"({"mute_media":false,"mute_default_applied":true})",
       [](const Settings& s) { EXPECT_FALSE(s.mute_media); }},
      {"product word in any case collapses to one", R"({"vocabulary":["pelimo","word","PELIMO"," Pelimo","Pelimos"]})",
       [](const Settings& s) {
         // Case is ignored when looking for the product word, but blanks and longer words count:
         // "pelimo" and "PELIMO" merge into one, " Pelimo" and "Pelimos" stay.
         EXPECT_EQ(s.vocabulary, (std::vector<std::string>{"Pelimo", "word", " Pelimo", "Pelimos"}));
       }},
      {"hours outside the offered values are kept", R"({"history_hours":0,"notes_days":1000})",
       [](const Settings& s) {
         EXPECT_EQ(s.history_hours, 0u);
         EXPECT_EQ(s.notes_days, 1000u);
       }},
      {"unknown keys are skipped", R"({"colour":"red","language":"de"} )",
       [](const Settings& s) { EXPECT_EQ(s.language, "de"); }},
      {"shortcuts without cancel keep Escape", R"({"shortcuts":{"dictate":[16],"copy_last":[]}})",
       [](const Settings& s) {
         EXPECT_EQ(s.shortcuts.dictate, (hotkey::Keys{16}));
         EXPECT_EQ(s.shortcuts.cancel, (hotkey::Keys{27}));
         // A missing shortcut takes its default, as cancel does, while an explicit empty list
         // stays empty.
         EXPECT_TRUE(s.shortcuts.copy_last.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "settings.json", c.file);
    Settings s = Store(dir.path()).settings();
    c.check(s);
    // Migrations change only the returned record; the file shows them after the next save.
    EXPECT_EQ(read_text(dir / "settings.json"), c.file);
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.unreadable"));
  }
}

// Files that do not read: the defaults are used and the file is moved aside intact.
TEST(SettingsFile, UnreadableFileGivesDefaultsAndIsMovedAside) {
  // One bad field rejects the whole file, with no partial record. That includes null for a string,
  // 24.0 for an integer, a repeated key and trailing text. An empty file is unreadable too, unlike
  // a missing one, which just gives the defaults.
  const char* files[] = {
      R"({"snippets":[{"trigger":"a"}]})",
      R"({"language":"en","language":"de"})",
      R"({"history_hours":-1})",
      R"({"history_hours":4294967296})",
      R"({"history_hours":24.5})",
      R"({"history_hours":24.0})",
      R"({"language":null})",
      R"({"sounds":"yes"})",
      R"({"style_rules":[{"category":"email"}]})",
      R"({"style_seen":{"a":-2}})",
      R"({"shortcuts":[[17],[18],[19],[20],[21],[22],[23]]})",
      R"({"language":"en"} x)",
      "42",
      "{\"language\":\"\xff\"}",
      "",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    write_text(dir / "settings.json", file);
    Settings s = Store(dir.path()).settings();
    Settings expected;
    expected.vocabulary = {"Pelimo"};
    EXPECT_EQ(s, expected);
    // The file is moved, not copied, so the next start finds no settings file and does not rescue
    // the same one twice.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
    EXPECT_EQ(read_text(dir / "settings.json.unreadable"), file);
  }
}

// Every start that meets an unreadable file keeps it: the newest rescue is
// "settings.json.unreadable", the earlier ones move one number up, and only
// beyond five the oldest goes.
TEST(SettingsFile, EveryRescueIsKeptUpToFiveTheOldestDropped) {
  TempDir dir;
  // Lists the six names from newest to oldest, with "-" for a missing file. The sixth, ".5", lies
  // beyond the limit and should stay "-".
  const auto rescues = [&] {
    std::vector<std::string> out;
    for (const char* name : {"settings.json.unreadable", "settings.json.unreadable.1", "settings.json.unreadable.2",
                             "settings.json.unreadable.3", "settings.json.unreadable.4", "settings.json.unreadable.5"})
      out.push_back(std::filesystem::exists(dir / name) ? read_text(dir / name) : "-");
    return out;
  };
  for (int start = 1; start <= 7; ++start) {
    write_text(dir / "settings.json", "broken " + std::to_string(start));
    // A new Store for each round imitates a restart: the numbering has to come from the files on
    // disk.
    Store(dir.path()).settings();
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  }
  // Five names are kept, the plain one and .1 to .4. Start 6 therefore dropped "broken 1" and
  // start 7 dropped "broken 2".
  EXPECT_EQ(rescues(), (std::vector<std::string>{"broken 7", "broken 6", "broken 5", "broken 4", "broken 3", "-"}));

  // A gap (a rescue removed by hand) is filled without dropping anything.
  std::filesystem::remove(dir / "settings.json.unreadable.2");
  // The names now hold 7, 6, a gap, 4, 3. Moving up stops at the gap: 7 goes to .1 and 6 to .2,
  // while 4 and 3 stay where they are.
  write_text(dir / "settings.json", "broken 8");
  Store(dir.path()).settings();
  EXPECT_EQ(rescues(), (std::vector<std::string>{"broken 8", "broken 7", "broken 6", "broken 4", "broken 3", "-"}));

  // A readable file touches no rescue.
  write_text(dir / "settings.json", "{}");
  Store(dir.path()).settings();
  EXPECT_EQ(rescues(), (std::vector<std::string>{"broken 8", "broken 7", "broken 6", "broken 4", "broken 3", "-"}));
  EXPECT_EQ(read_text(dir / "settings.json"), "{}");
}

// Files nested beyond the reader's depth, or with bytes after a NUL, are
// unreadable like any other broken file: rescued, never a crash.
TEST(SettingsFile, DeepNestingAndTextAfterANulAreUnreadable) {
  using namespace std::string_literals;
  // The s suffix makes a std::string, so the NUL is really appended.
  const std::string files[] = {
      R"({"language":"de"})"s + '\0' + "garbage",
      R"({"style_seen":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
  };
  for (const auto& file : files) {
    TempDir dir;
    write_text(dir / "settings.json", file);
    Settings s = Store(dir.path()).settings();
    // The text before the NUL is valid by itself and says "de". Getting the default language shows
    // that it was not accepted as a complete file.
    EXPECT_EQ(s.language, Settings().language);
    EXPECT_EQ(read_text(dir / "settings.json.unreadable"), file);
  }
}

TEST(SettingsFile, UnknownKeyIsGoneAfterTheNextSave) {
  TempDir dir;
  Store store(dir.path());
  write_text(dir / "settings.json", R"({"colour":"red","style_seen":{"b":2,"a":1}})");
  Settings s = store.settings();
  // The record has no place for an unknown key, so writing it out drops "colour".
  ASSERT_TRUE(store.save_settings(s).ok());
  const std::string text = read_text(dir / "settings.json");
  EXPECT_EQ(text.find("colour"), std::string::npos);
  // The file is indented by two blanks per level, and the style_seen keys come out sorted although
  // "b" was read first.
  EXPECT_NE(text.find("\"style_seen\": {\n    \"a\": 1,\n    \"b\": 2\n  }"), std::string::npos);
}

TEST(SettingsValue, ArrayFormFillsKeysInOrderAndLeavesMarkersFalse) {
  // Elements are matched to keys by position: language, format_level, vocabulary. Later keys take
  // their defaults, and the product word is not added here.
  auto s = read_settings(json::Value::parse(R"(["de","high",["x"]])"));
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_EQ(s->language, "de");
  EXPECT_EQ(s->format_level, "high");
  EXPECT_EQ(s->vocabulary, (std::vector<std::string>{"x"}));
  EXPECT_EQ(s->shortcuts, hotkey::Bindings::defaults());
  EXPECT_EQ(s->history_hours, 24u);
  // An absent marker has to read as false, or a load could not tell that the migration is still
  // due.
  EXPECT_FALSE(s->mute_default_applied);
  EXPECT_FALSE(s->light_default_applied);
}

TEST(SettingsValue, ErrorsNameTheProblem) {
  struct Case {
    const char* input;
    const char* message_part;
  };
  // Matching only a part of the error chain leaves the wording around it free to change.
  const Case cases[] = {
      {R"("settings")", "struct Settings"},
      {R"({"snippets":["a"]})", "struct Snippet"},
      {R"({"snippets":[{"text":"b"}]})", "missing field `trigger`"},
      {R"({"snippets":[["only trigger"]]})", "struct Snippet"},
      {R"({"shortcuts":5})", "struct Bindings"},
      {R"({"history_hours":4294967296})", "u32"},
      {R"({"style_rules":[{"kind":"prefer"}]})", "missing field `category`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto s = read_settings(json::Value::parse(c.input));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().chain().find(c.message_part), std::string::npos) << s.error().chain();
  }
  std::string long_array = "[";
  for (int i = 0; i < 26; ++i) long_array += (i ? ",null" : "null");
  EXPECT_FALSE(read_settings(json::Value::parse(long_array + "]")).ok());
}

TEST(SettingsValue, UntypedFormSortsKeysAndShowsTheRecordUnaltered) {
  Settings s = full_record();
  s.vocabulary = {"zeta"};
  const json::Value v = to_value(s);
  // One entry for each key of the record; a new setting changes this number.
  EXPECT_EQ(v.size(), 25u);
  EXPECT_EQ(v["vocabulary"], json::Value::parse(R"(["zeta"])"));
  // The untyped value sorts its keys, so cancel comes first here, unlike in the output of the
  // bindings' own to_json.
  EXPECT_EQ(json::compact(v["shortcuts"]),
            R"({"cancel":[27],"command":[255],"copy_last":[],"dictate":[18,17],"hands_free":[17,18,32],"paste_last":[16,18,90]})");
  EXPECT_EQ(json::compact(v["snippets"][0]), R"({"text":"1 Main St\nSpringfield","trigger":"my address"})");
  EXPECT_EQ(json::compact(v["style_rules"][0]),
            R"({"category":"email","from":"","kind":"sign_off","to":"Best,\nZoë"})");
  // The untyped form reads back into the same record.
  auto back = read_settings(v);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(SettingsRecord, CloneIsIndependent) {
  Settings live = full_record();
  Settings copy = live.clone();
  // One change hits a list and the next a nested record, so a copy that shared either with the
  // original would show it.
  live.vocabulary.push_back("later");
  live.shortcuts.cancel = {};
  EXPECT_EQ(copy, full_record());
}

}  // namespace
}  // namespace pelimo::settings
