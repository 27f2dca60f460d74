/*
 * Checks how answers about dictated text are read: the result of a spoken command, the local
 * format answer, and the values for form fields. A command without a usable text fails as a whole,
 * while the other two readers skip the members they can't use and keep the rest.
 */
#include "cloud/rest/dictation.h"

#include <gtest/gtest.h>

#include "cloud/rest/request.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::FakeHttpClient;
using testing::run;

class Dictation : public testing::KeychainTest {};

TEST_F(Dictation, CommandAnswersTheTextExactlyOrFails) {
  // No text means the call must fail. An empty string is a valid text and differs from a missing
  // one, and spaces and line ends come back untouched.
  struct Case {
    const char* body;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"text":"  Hi there \n"})", "  Hi there \n"},
      {R"({"text":""})", ""},
      {R"({"text":3})", std::nullopt},
      {R"({})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeHttpClient client;
    client.answer(200, c.body);
    auto text = run(command(client, "t1", "shorter", std::nullopt, "Mail", {}, {}));
    if (c.text) {
      ASSERT_TRUE(text.ok()) << c.body;
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text.ok()) << c.body;
      EXPECT_EQ(text.error().sentence(), "unexpected response");
    }
  }
}

TEST(LocalFormat, ReadsMemberByMember) {
  // Amounts arrive in millionths: 2500 becomes 0.0025 and 1250000 becomes 1.25. A member of the
  // wrong type counts as absent, so the balance "9" reads as 0. Cost and balance belong to the
  // turn, so without a string turn they are dropped, though formatted is still read.
  struct Case {
    const char* answer;
    std::optional<std::string> turn;
    double cost, balance;
    std::optional<std::string> formatted, instruction;
  } cases[] = {
      {R"({"turn":"t1","cost":2500,"balance":1250000})", "t1", 0.0025, 1.25, std::nullopt, std::nullopt},
      {R"({"cost":2500,"formatted":"Hi."})", std::nullopt, 0, 0, "Hi.", std::nullopt},
      {R"({"turn":"t2"})", "t2", 0, 0, std::nullopt, std::nullopt},
      {R"({"turn":"t3","cost":1.5e3,"balance":"9","instruction":"shorter","formatted":7})", "t3", 0.0015, 0,
       std::nullopt, "shorter"},
      {R"({"turn":5,"formatted":"x"})", std::nullopt, 0, 0, "x", std::nullopt},
      {"null", std::nullopt, 0, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const LocalFormat f = read_local_format(*json::parse(c.answer));
    // This has to stop the test on a mismatch, because the turn is dereferenced below.
    ASSERT_EQ(f.turn.has_value(), c.turn.has_value()) << c.answer;
    if (c.turn) {
      EXPECT_EQ(f.turn->id, *c.turn);
      EXPECT_DOUBLE_EQ(f.turn->cost, c.cost) << c.answer;
      EXPECT_DOUBLE_EQ(f.turn->balance, c.balance) << c.answer;
    }
    EXPECT_EQ(f.formatted, c.formatted) << c.answer;
    EXPECT_EQ(f.instruction, c.instruction) << c.answer;
  }
}

TEST(FormValues, KeepsDecimalKeysWithStringValues) {
  // The ordered JSON type keeps the members in the order of the answer, which decides between two
  // keys for one index, such as "3" and "+3".
  const auto values = json::Ordered::parse(
      R"({"0":"Ada","2":"Lee","+3":"Kim","-1":"Roe","a":"Ray","4":7,"+":"x","99999999999999999999999":"big"})");
  // "+3" counts as 3. Dropped are "-1", "a" and the bare "+", the key too large for an index, and
  // "4", whose value is not a string.
  const std::map<std::size_t, std::string> expected = {{0, "Ada"}, {2, "Lee"}, {3, "Kim"}};
  EXPECT_EQ(read_form_values(values), expected);
  // The later of two keys for one index wins, in the answer's order.
  EXPECT_EQ(read_form_values(json::Ordered::parse(R"({"3":"first","+3":"second"})")),
            (std::map<std::size_t, std::string>{{3, "second"}}));
}

}  // namespace
}  // namespace pelimo::cloud
