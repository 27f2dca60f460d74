// json::parse reads well-formed texts on its quick path, and that path
// refuses everything the checked reader refuses.
#include <gtest/gtest.h>

#include "util/json_readers.h"

namespace pelimo::json {
namespace {

// Texts the quick path must read itself, to the value the checked reader builds.
TEST(JsonQuick, ReadsWhatTheCheckedReaderBuilds) {
  const char* docs[] = {
      "null", " true ", "false", "0", "-0", "-7", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "2.5e-3", "-0.0", "1E+2", "1e-320",
      R"("\u00e9\n\t\"\\\/\b\f\r")", R"("\ud83d\ude00 und \u0000")", "\"Überblick réunion 日本 😀\"",
      "\"a long plain text of more than eight bytes with a quote \\\" in it\"", "[]", "{}", "[ 1 , 2 ]",
      R"([[1,[2,[3,{}]]],{"a":[{"b":null},{"b":[true,false]}],"c":{"d":{"e":-1.5}}},"x",[]])",
      R"({"z":1,"a":{"y":[],"b":{}},"m":[{"k":1},{"k":{"k":2}}]})",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto quick = detail::read_quick(doc);
    auto checked = detail::read_checked(doc, {});
    ASSERT_TRUE(quick.has_value());
    ASSERT_TRUE(checked.ok()) << checked.error().sentence();
    EXPECT_EQ(compact(*quick), compact(*checked));
    EXPECT_EQ(quick->type(), checked->type());
  }
}

// Everything the checked reader refuses; json::parse still words it the same.
TEST(JsonQuick, RefusesWhatTheCheckedReaderRefuses) {
  using namespace std::string_literals;
  const std::string texts[] = {
      R"({"a":1,"a":2})", R"({"o":{"k":1,"k":2}})", R"({"a":1} x)", R"({"a":1}{})", "", " ", "[1,]", "[,1]",
      R"({"a":1,})", R"({,})", R"({"a" 1})", R"({a:1})", "01", "1.", ".5", "-", "+1", "1e", "1e+", "0x10",
      "tru", "nul", "truex", R"({"a":1e999})", "-1e999", R"("\x")", R"("\u12")", R"("\ud800")",
      R"("\ud800\u0041")", R"("\udc00")", "\"a\tb\"", "\"unterminated", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"", "\xEF\xBB\xBF{}"s, "[1]\0"s, "\"a\0b\""s,
      std::string(129, '[') + std::string(129, ']'), "// c\n{}", "[1 2]", "{\"a\":[}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto checked = detail::read_checked(text, {});
    if (!checked.ok()) {
      EXPECT_FALSE(detail::read_quick(text).has_value());
    }
    const auto parsed = parse(text);
    // A byte order mark is allowed; the quick path leaves it to the checked reader.
    if (text.starts_with("\xEF\xBB\xBF")) {
      EXPECT_TRUE(parsed.ok());
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    if (text.find('\0') == std::string::npos) {
      EXPECT_EQ(parsed.error().sentence(), checked.error().sentence());
    }
  }
}

}  // namespace
}  // namespace pelimo::json
