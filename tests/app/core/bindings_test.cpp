/*
 * Checks how shortcut bindings pass between JSON and the record. Reading starts from the defaults
 * and replaces what the input gives, in object or array form, while a bad shape yields an error
 * whose chain names the expected type. The duplicate-key case goes through the settings text
 * reader, because it concerns the text rather than an already parsed value.
 */
#include "app/core/bindings.h"

#include <gtest/gtest.h>

#include "app/core/settings.h"

namespace pelimo::hotkey {
namespace {

TEST(Bindings, DefaultsInTheirJsonForm) {
  // Compared as text, so key order counts: dictate comes first and cancel last, not alphabetical
  // order.
  EXPECT_EQ(json::compact(to_json(Bindings::defaults())),
            R"({"dictate":[17,18],"hands_free":[17,18,32],"command":[17,18,91],"paste_last":[16,18,90],"copy_last":[16,18,88],"cancel":[27]})");
}

TEST(Bindings, ReadsObjectsAndArrays) {
  struct Case {
    const char* input;
    Bindings expected;
  };
  Bindings two = Bindings::defaults();
  two.dictate = {91};
  two.hands_free = {16, 32};
  Bindings partial = Bindings::defaults();
  // An empty list is a value of its own and does not fall back to the default keys.
  partial.copy_last = {};
  partial.command = {18, 17, 4294967295u};
  // The array form fills by position: [[91],[16,32]] sets dictate and hands_free, the other four
  // keep their defaults.
  const Case cases[] = {
      {"{}", Bindings::defaults()},
      {"[]", Bindings::defaults()},
      {R"([[91],[16,32]])", two},
      {R"({"copy_last":[],"command":[18,17,4294967295],"other":"ignored"})", partial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto b = read_bindings(json::Value::parse(c.input));
    ASSERT_TRUE(b.ok()) << b.error().chain();
    EXPECT_EQ(*b, c.expected);
  }
}

TEST(Bindings, RefusesBadShapes) {
  struct Case {
    const char* input;
    const char* message_part;
  };
  // 27.0 and 1e1 are refused although whole, since only integer notation counts as u32; 4294967296
  // is one past its maximum.
  const Case cases[] = {
      {R"("ctrl")", "struct Bindings"},
      {"null", "struct Bindings"},
      {"[[1],[2],[3],[4],[5],[6],[7]]", "struct Bindings"},
      {R"({"cancel":[27.0]})", "u32"},
      {R"({"cancel":[1e1]})", "u32"},
      {R"({"cancel":[-1]})", "u32"},
      {R"({"cancel":[4294967296]})", "u32"},
      {R"({"cancel":27})", "sequence"},
      {R"({"dictate":["17"]})", "u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto b = read_bindings(json::Value::parse(c.input));
    ASSERT_FALSE(b.ok());
    EXPECT_NE(b.error().chain().find(c.message_part), std::string::npos) << b.error().chain();
  }
}

TEST(Bindings, DuplicateKeyInSettingsTextFailsTheRecord) {
  EXPECT_FALSE(settings::read_settings_text(R"({"shortcuts":{"cancel":[27],"cancel":[28]}})").ok());
}

TEST(Bindings, FieldByActionName) {
  Bindings b;
  for (auto action : ACTIONS) {
    SCOPED_TRACE(action);
    Keys* keys = b.field(action);
    ASSERT_NE(keys, nullptr);
    *keys = {1000};
    EXPECT_EQ(to_json(b)[std::string(action)], json::Ordered::parse("[1000]"));
  }
  EXPECT_EQ(b.field("Dictate"), nullptr);
  EXPECT_EQ(b.field(""), nullptr);
}

}  // namespace
}  // namespace pelimo::hotkey
