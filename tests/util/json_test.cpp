/*
 * Runs short JSON texts through parse and checks the outcome against the library's own
 * Value::parse or against exact error sentences. Parsed values then go on to as for number ranges
 * and to Record for named fields, and pretty and compact are checked on the way back to text. The
 * tests share no state. Several compare whole error sentences, so rewording a message in the
 * reader breaks them.
 */
#include <gtest/gtest.h>

#include "util/json.h"

namespace pelimo::json {
namespace {

// error_contains is looked for anywhere in the error sentence, and only in rows that expect a
// refusal. Rows that should parse leave it empty.
struct ParseCase {
  const char* text;
  bool ok;
  const char* error_contains;
};

TEST(JsonParse, StrictnessTable) {
  const ParseCase cases[] = {
      {R"({"a":1})", true, ""},
      {R"({"a":1,"a":2})", false, "duplicate field `a`"},
      {R"({"o":{"k":1,"k":2}})", false, "duplicate field `k`"},
      {R"([{"k":1},{"k":2}])", true, ""},          // same key in sibling objects is fine
      {R"({"a":{"k":1},"k":2})", true, ""},        // same key at another depth is fine
      {"{\"a\":1}  \n\t", true, ""},
      {R"({"a":1} x)", false, "parse error"},
      {R"({"a":1}{})", false, "parse error"},
      {"", false, "parse error"},
      {R"({"a":1e999})", false, "number overflow"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // The second condition keeps error() from being read on a parse that wrongly succeeded; the
    // check above has already reported that row.
    if (!c.ok && !r.ok()) {
      EXPECT_NE(r.error().sentence().find(c.error_contains), std::string::npos) << r.error().sentence();
    }
  }
}

TEST(JsonParse, BuildsWhatTheLibraryBuilds) {
  const char* docs[] = {
      "null", "true", "-7", "18446744073709551615", "2.5e-3", R"("\u00e9\n")", "[]", "{}",
      R"([[1,[2,[3,{}]]],{"a":[{"b":null},{"b":[true,false]}],"c":{"d":{"e":-1.5}}},"x",[]])",
      R"({"z":1,"a":{"y":[],"b":{}},"m":[{"k":1},{"k":{"k":2}}]})",
  };
  for (const char* doc : docs) {
    auto ours = parse(doc);
    ASSERT_TRUE(ours.ok()) << doc;
    EXPECT_EQ(*ours, Value::parse(doc)) << doc;
    // The written texts are compared as well as the values, since two numbers can be equal and
    // still be written differently, as 1 and 1.0 are.
    EXPECT_EQ(compact(*ours), compact(Value::parse(doc))) << doc;
  }
}

// All openers come first and then all closers, so nested(3) is [[[]]] and the depth equals levels.
std::string nested(std::size_t levels, char open = '[', char close = ']') {
  return std::string(levels, open) + std::string(levels, close);
}

// 128 levels of arrays and objects are read; one more, or a stored file of a
// million, is refused as unreadable, never a crash.
TEST(JsonParse, NestingDepthIsBounded) {
  std::string objects;
  // 127 objects around one empty array make 128 levels, exactly the limit. The table wraps this
  // text in one more object to reach 129.
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  objects += "[]" + std::string(127, '}');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(128), true},
      {objects, true},  // 127 objects around one array
      {nested(129), false},
      {"{\"k\":" + objects + "}", false},
      {nested(1000), false},
      {nested(1'000'000), false},
      {"{\"context\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false},
      {std::string(1'000'000, '['), false},  // never closed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    auto r = parse(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    // Only the text that is never closed ends in an opening bracket. It must be refused too, but
    // which error it gets is left open.
    if (!r.ok() && c.text.back() != '[') {
      EXPECT_EQ(r.error().sentence(), "recursion limit exceeded: more than 128 levels of nesting");
    }
  }
  // The options do not lift the limit.
  EXPECT_FALSE(parse(nested(129), {.last_key_wins = true}).ok());
}

// The library's reader stops at a NUL byte; whatever follows must still fail the read.
TEST(JsonParse, ANulByteIsRefusedWherever) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. As a plain C string the text would end at
  // its first NUL byte, and the bytes behind it would never reach parse.
  for (const std::string& text : {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "\0"s, "{\"a\":\"x\0y\"}"s, "[1,\n\0]"s}) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text.size();
    EXPECT_NE(r.error().sentence().find("NUL"), std::string::npos) << r.error().sentence();
  }
  EXPECT_EQ(parse("{\"a\":1}\0garbage"s).error().sentence(),
            "syntax error at line 1, column 8: a NUL byte is not allowed in JSON text");
  EXPECT_EQ(parse("[1,\n\0]"s).error().sentence(),
            "syntax error at line 2, column 1: a NUL byte is not allowed in JSON text");
  // Escaped, it is text like any other.
  EXPECT_EQ(parse(R"({"a":"x\u0000y"})").value()["a"], "x"s + '\0' + "y");
}

TEST(JsonParse, LastKeyWinsAndOuterKeysWhenAsked) {
  std::vector<std::string> keys;
  auto r = parse(R"({"a":1,"b":{"a":2,"a":3},"a":4})",
                 {.last_key_wins = true, .on_outer_key = [&](const std::string& k) { keys.push_back(k); }});
  // The callback hears each outer key as it comes, the repeated one included, but not the keys of
  // the inner object: a, b, a. In the value 4 replaces 1, and inside b the 3 replaces 2.
  ASSERT_TRUE(r.ok()) << r.error().sentence();
  EXPECT_EQ(*r, Value::parse(R"({"a":4,"b":{"a":3}})"));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_FALSE(parse(R"({"a":1,"a":4})").ok());
}

TEST(JsonRead, IntegerRanges) {
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  };
  // 4294967295 is the largest 32-bit unsigned value, so the next integer is out of range. 1.0 is
  // refused although it is whole, because the way a number is written decides its type.
  const Case cases[] = {
      {"0", true, ""},
      {"4294967295", true, ""},
      {"4294967296", false, "invalid value: integer `4294967296`, expected u32"},
      {"-1", false, "invalid value: integer `-1`, expected u32"},
      {"1.5", false, "invalid type: floating point `1.5`, expected u32"},
      {"1.0", false, "invalid type: floating point `1.0`, expected u32"},
      {"\"7\"", false, "invalid type: string \"7\", expected u32"},
      {"null", false, "invalid type: null, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = as<std::uint32_t>(*parse(c.text));
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error().sentence(), c.message);
    }
  }
}

TEST(JsonRecord, ObjectAndArrayForms) {
  // In the array form this order gives the elements their names: index 0 is category and index 3
  // is to, so reordering the list changes what an array means.
  const std::vector<std::string_view> fields{"category", "kind", "from", "to"};
  // extra is not among the fields, and the object still opens.
  auto obj = *parse(R"({"kind":"prefer","from":"a","to":"b","category":"work","extra":1})");
  auto rec = Record::open(obj, "Rule", fields, Record::Forms::ObjectOrArray);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(*rec->required<std::string>("from"), "a");
  EXPECT_EQ(rec->optional<std::string>("missing", "dflt").value(), "dflt");

  auto arr = *parse(R"(["work","prefer","a","b"])");
  auto rec2 = Record::open(arr, "Rule", fields, Record::Forms::ObjectOrArray);
  ASSERT_TRUE(rec2.ok());
  EXPECT_EQ(*rec2->required<std::string>("to"), "b");

  auto too_long = *parse(R"(["a","b","c","d","e"])");
  EXPECT_EQ(Record::open(too_long, "Rule", fields, Record::Forms::ObjectOrArray).error().sentence(),
            "invalid length 5, expected struct Rule with 4 elements");
  // A short array opens without error. The failure comes only when a required field past its end
  // is asked for: kind has index 1, but the array has one element. A long array is refused by open
  // itself.
  auto short_arr = *parse(R"(["a"])");
  auto rec3 = Record::open(short_arr, "Rule", fields, Record::Forms::ObjectOrArray);
  ASSERT_TRUE(rec3.ok());
  EXPECT_EQ(rec3->required<std::string>("kind").error().sentence(),
            "invalid length 1, expected struct Rule with 4 elements");

  EXPECT_FALSE(Record::open(arr, "Rule", fields, Record::Forms::Object).ok());
  EXPECT_EQ(Record::open(obj, "Rule", fields).value().required<std::string>("nope").error().sentence(),
            "missing field `nope`");
}

TEST(JsonWrite, PrettyIsTwoSpaceAndKeepsOrder) {
  Ordered o;
  o["b"] = 1;
  o["a"] = Ordered::array();
  o["c"] = Ordered::object();
  // The control byte is written as an escape, while the é before it stays as plain UTF-8.
  o["d"] = "é\x01";
  EXPECT_EQ(pretty(o), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"d\": \"é\\u0001\"\n}");
  // Unlike Ordered, Value writes its keys sorted, so a comes before b although b was given first.
  Value sorted = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(compact(sorted), R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace pelimo::json
