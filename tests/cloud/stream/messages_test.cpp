/*
 * Pins the exact text of the messages the client sends and the rules for reading the ones it
 * receives. Outgoing messages are compared as whole strings, so member order and spacing count.
 * Incoming text becomes one of three message kinds or nothing.
 */
#include <gtest/gtest.h>

#include "cloud/stream/heard.h"
#include "cloud/stream/messages.h"

namespace pelimo::cloud::stream {
namespace {

TEST(ClientMessages, AreCompactWithSortedKeysAndCutKeytermsAtFifty) {
  std::vector<std::string> terms;
  // Ten more than the limit, so the cut is visible.
  for (int i = 0; i < 60; ++i) terms.push_back("t" + std::to_string(i));
  FormatContext ctx{"formal", "Mail", terms, {"sig"}, "de"};
  std::string kept;
  std::string all;
  for (int i = 0; i < 60; ++i) {
    std::string q = "\"t" + std::to_string(i) + "\"";
    // `kept` stops at t49 while `all` runs on to t59.
    if (i < 50) kept += (i ? "," : "") + q;
    all += (i ? "," : "") + q;
  }
  std::string format = R"({"app":"Mail","level":"formal","snippetTriggers":["sig"],"translateTo":"de","vocabulary":[)" + all + "]}";
  // The limit applies to keyterms alone: the same 60 terms go out whole as the format's
  // vocabulary.
  EXPECT_EQ(start_message(to_json(ctx), terms, "en", 16000),
            R"({"format":)" + format + R"(,"keyterms":[)" + kept + R"(],"language":"en","sampleRate":16000,"type":"start"})");
  EXPECT_EQ(flush_message(to_json(ctx)), R"({"format":)" + format + R"(,"type":"flush"})");
  // Absent values are still written, as null, an empty list or an empty string, so the set of
  // members stays the same.
  EXPECT_EQ(start_message(nullptr, {}, "", 8000), R"({"format":null,"keyterms":[],"language":"","sampleRate":8000,"type":"start"})");
  EXPECT_EQ(flush_message(nullptr), R"({"format":null,"type":"flush"})");
}

TEST(ServerMessages, ReadableKinds) {
  // The type may come last, and an unknown member is ignored whatever it holds.
  auto t = read_server_msg(R"({"final":true,"extra":{"x":1},"text":"hi","flushed":false,"type":"transcript"})");
  ASSERT_TRUE(t);
  auto& tr = std::get<Transcript>(*t);
  EXPECT_EQ(tr.text, "hi");
  EXPECT_TRUE(tr.final);

  // Whitespace around the object is accepted. A null text and a missing instruction both read as
  // absent, while the spaces inside `formatted` survive. Amounts stay in the service's unit here:
  // 2500 is read as 2500.0.
  auto s = read_server_msg(R"( {"type":"summary","cost":2500,"balance":1250000.5,"turn":"t1","text":null,"formatted":" x "} )");
  ASSERT_TRUE(s);
  auto& sum = std::get<Summary>(*s);
  EXPECT_EQ(sum.cost, 2500.0);
  EXPECT_EQ(sum.balance, 1250000.5);
  EXPECT_EQ(sum.turn, "t1");
  EXPECT_FALSE(sum.text);
  EXPECT_EQ(sum.formatted, " x ");
  EXPECT_FALSE(sum.instruction);

  auto e = read_server_msg(R"({"type":"error","message":"Out of credit"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<ServiceError>(*e).message, "Out of credit");

  // Members the kind does not use may repeat.
  EXPECT_TRUE(read_server_msg(R"({"type":"error","message":"m","x":1,"x":2})"));
}

TEST(ServerMessages, UnreadableOnes) {
  // A repeated member is refused when the kind uses it, even if both values agree, as with the
  // doubled type. Values are not converted, so a text of 1 or a cost of "1" fails. Optional
  // members may be null or missing but not of another type, hence the rows with `formatted` 5 and
  // an array for `instruction`.
  for (const char* text : {
           "not json",
           "[1]",
           R"({"text":"a","final":true,"flushed":true})",                               // no type
           R"({"type":"transcript","type":"transcript","text":"a","final":true,"flushed":true})",
           R"({"type":"hello"})",
           R"({"type":"transcript","text":"a","final":true})",                          // no flushed
           R"({"type":"transcript","text":"a","text":"b","final":true,"flushed":true})",
           R"({"type":"transcript","text":1,"final":true,"flushed":true})",
           R"({"type":"transcript","text":"a","final":"yes","flushed":true})",
           R"({"type":"summary","cost":1,"balance":2})",                                 // no turn
           R"({"type":"summary","cost":"1","balance":2,"turn":"t"})",
           R"({"type":"summary","cost":1,"balance":2,"turn":"t","formatted":5})",
           R"({"type":"summary","cost":1,"balance":2,"turn":"t","instruction":[]})",
           R"({"type":"error"})",
           R"({"type":"error","message":"a"} x)",                                         // trailing text
       })
    EXPECT_FALSE(read_server_msg(text)) << text;
}

}  // namespace
}  // namespace pelimo::cloud::stream
