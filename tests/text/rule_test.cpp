/*
 * Checks how style rules are read from JSON, singly and as a list, and how a rule is turned into a
 * label and a key. The reader tests parse text first and pass the value on, so syntax errors
 * belong to json::parse and shape errors to read_rule and read_rules.
 */
#include <gtest/gtest.h>

#include "text/rule.h"

namespace pelimo::style {
namespace {

// A rule may be an object, where an extra key such as "x" is ignored, or an array in the order
// category, kind, from, to. The array needs two to four elements, and those left out become empty
// strings: ["docs","prefer"] reads as {"docs", "prefer", "", ""}.
TEST(RuleReader, FormsTable) {
  struct Case {
    const char* text;
    bool ok;
    Rule rule;
    const char* error;
  };
  const Case cases[] = {
      {R"({"category":"chat","kind":"prefer","from":"a","to":"b"})", true, {"chat", "prefer", "a", "b"}, ""},
      {R"({"kind":"no_em_dash","category":"email","x":1})", true, {"email", "no_em_dash", "", ""}, ""},
      {R"({"category":"chat"})", false, {}, "missing field `kind`"},
      {R"({"kind":"prefer"})", false, {}, "missing field `category`"},
      {R"({"category":"chat","kind":"prefer","to":5})", false, {}, "invalid type: integer `5`, expected a string"},
      {R"(["docs","prefer"])", true, {"docs", "prefer", "", ""}, ""},
      {R"(["docs","prefer","gonna","going to"])", true, {"docs", "prefer", "gonna", "going to"}, ""},
      {R"(["chat","no_em_dash","x"])", true, {"chat", "no_em_dash", "x", ""}, ""},
      {R"(["chat",5])", false, {}, "invalid type: integer `5`, expected a string"},
      {R"(["docs"])", false, {}, "invalid length 1"},
      {R"([])", false, {}, "invalid length 0"},
      {R"(["a","b","c","d","e"])", false, {}, "invalid length 5"},
      {R"("chat")", false, {}, "invalid type"},
      {"null", false, {}, "invalid type"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each text in the table must be valid JSON.
    auto r = read_rule(*json::parse(c.text));
    // This must be an ASSERT: the branches below read either the rule or the error, and only one
    // of them exists.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.rule) << c.text;
    } else {
      // The expected error is only a part of the sentence, so wording around it may change freely.
      EXPECT_NE(r.error().sentence().find(c.error), std::string::npos) << c.text << " -> " << r.error().sentence();
    }
  }
  // A duplicate key fails in the text form, before any rule is read.
  EXPECT_FALSE(json::parse(R"({"category":"chat","kind":"x","kind":"y"})").ok());
}

// The two forms may be mixed within one list, but a lone rule object is not accepted as a list.
TEST(RuleReader, OneBadRuleFailsTheList) {
  EXPECT_TRUE(read_rules(*json::parse(R"([["chat","prefer"],{"category":"x","kind":"y"}])")).ok());
  EXPECT_FALSE(read_rules(*json::parse(R"([["chat","prefer"],{"category":"x"}])")).ok());
  EXPECT_FALSE(read_rules(*json::parse(R"({"category":"x","kind":"y"})")).ok());
}

// A line break in the sign-off becomes a space in its label, "search" reads as "other apps", and
// an unknown kind such as "shout" is shown by its bare name.
TEST(Describe, LabelsTable) {
  struct Case {
    Rule rule;
    const char* label;
  };
  const Case cases[] = {
      {{"email", "sign_off", "", "Best,\nSupport desk"}, "Sign emails \u201cBest, Support desk\u201d"},
      {{"docs", "prefer", "gonna", "going to"}, "\u201cgoing to\u201d, not \u201cgonna\u201d, in documents"},
      {{"search", "no_em_dash", "", ""}, "No em dashes in other apps"},
      {{"chat", "no_exclamations", "", ""}, "No exclamation points in chat"},
      {{"prompt", "no_final_period", "", ""}, "No period at the end in AI prompts"},
      {{"code", "lowercase_start", "", ""}, "Start lowercase in code"},
      {{"notes", "shout", "", ""}, "shout"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.rule), c.label);
  // The fields are joined with "|" and a "|" inside a field is not escaped, so a key cannot be
  // split back reliably.
  EXPECT_EQ(key({"chat", "prefer", "a|b", "c"}), "chat|prefer|a|b|c");
}

}  // namespace
}  // namespace pelimo::style
