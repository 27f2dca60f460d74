// The shortcut record as the settings file and the commands give it.
#include <gtest/gtest.h>

#include "app/core/bindings.h"

namespace pelimo::hotkey {
namespace {

// Gives JSON texts to read_bindings and compares the whole record it returns, or expects an error
// where a case holds nullopt. Expected records start from the defaults, so each row also checks
// the fields its text leaves out. The last test goes the other way and pins the text that to_json
// writes.
struct ReadCase {
  const char* text;
  std::optional<Bindings> expected;  // nullopt: an error
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Only captureless lambdas convert to this function pointer, so each edit works on constants
// alone.
Bindings changed(void (*edit)(Bindings&)) {
  Bindings b;
  edit(b);
  return b;
}

class ReadBindings : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBindings, Table) {
  auto v = json::parse(GetParam().text);
  // The text must parse as JSON, so an expected error can only come from read_bindings.
  ASSERT_TRUE(v.ok()) << GetParam().text;
  auto b = read_bindings(*v);
  if (GetParam().expected) {
    ASSERT_TRUE(b.ok()) << b.error().chain();
    EXPECT_EQ(*b, *GetParam().expected);
  } else {
    EXPECT_FALSE(b.ok());
  }
}

// The array form fills fields by position, and seven entries are too many for six fields.
// 4294967295 is the largest 32-bit value, so one more is refused; 27.0 and 2e1 are refused
// although they are whole numbers.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadBindings,
    ::testing::Values(
        ReadCase{R"({"dictate":[17,18],"hands_free":[17,18,32],"command":[17,18,91],"paste_last":[16,18,90],"copy_last":[16,18,88]})",
            Bindings::defaults()},
        ReadCase{R"({"copy_last":[]})", changed([](Bindings& b) { b.copy_last = {}; })},
        ReadCase{R"({"dictate":[18,17,75],"other":1})", changed([](Bindings& b) { b.dictate = {18, 17, 75}; })},
        ReadCase{R"([[16],[16,32]])", changed([](Bindings& b) { b.dictate = {16}; b.hands_free = {16, 32}; })},
        ReadCase{R"([[],[],[],[],[],[],[]])", std::nullopt},
        ReadCase{R"({"cancel":[4294967295]})", changed([](Bindings& b) { b.cancel = {4294967295u}; })},
        ReadCase{R"({"cancel":[4294967296]})", std::nullopt},
        ReadCase{R"({"cancel":[-1]})", std::nullopt},
        ReadCase{R"({"cancel":[27.0]})", std::nullopt},
        ReadCase{R"({"cancel":[2e1]})", std::nullopt},
        ReadCase{R"({"cancel":27})", std::nullopt},
        ReadCase{R"("dictate")", std::nullopt}));

TEST(ReadBindings, OtherValuesNameTheRecord) {
  auto b = read_bindings(json::Value("x"));
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().chain().find("struct Bindings"), std::string::npos) << b.error().chain();
}

TEST(ReadBindings, CompactFormKeepsFieldOrder) {
  EXPECT_EQ(json::compact(to_json(Bindings::defaults())),
            R"({"dictate":[17,18],"hands_free":[17,18,32],"command":[17,18,91],"paste_last":[16,18,90],"copy_last":[16,18,88],"cancel":[27]})");
}

}  // namespace
}  // namespace pelimo::hotkey
