/*
 * Drives a Turn as a live session would: transcripts and summaries go in through take, and finish
 * turns what has gathered into a result. Each test keeps one Turn across its steps, so later
 * expectations depend on earlier calls, and finish can be called again after more input. Separate
 * checks cover the sound level of a block of samples.
 */
#include <gtest/gtest.h>

#include "cloud/stream/turn.h"

namespace pelimo::cloud::stream {
namespace {

TEST(Turn, RunningTextJoinsFinalsAndTheLatestInterim) {
  Turn t;
  EXPECT_EQ(t.take(Transcript{"how", false}), "how");
  // An empty interim with no finals yet leaves nothing to show, hence no value rather than an
  // empty string.
  EXPECT_EQ(t.take(Transcript{"", false}), std::nullopt);
  EXPECT_EQ(t.take(Transcript{"Hello", true}), "Hello");
  EXPECT_EQ(t.take(Transcript{"there", true}), "Hello there");
  EXPECT_EQ(t.take(Transcript{"how are", false}), "Hello there how are");
  EXPECT_EQ(t.take(Transcript{"", true}), "Hello there");  // reported, finals unchanged
  // The arguments are sample count and sample rate: 16000 / 16000 gives 1.0 second.
  auto h = t.finish(16000, 16000);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->text, "Hello there");
  EXPECT_FALSE(h->turn);
  EXPECT_EQ(h->seconds, 1.0);
}

TEST(Turn, SummaryRules) {
  Turn t;
  t.take(Transcript{"  spoken words ", true});
  t.take(Summary{2500, 1250000, "turn-1", std::nullopt, std::string(" \t\u3000 "), std::string("shorter")});
  auto h = t.finish(4800, 48000);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->text, "spoken words");          // finals kept without "text", trimmed
  EXPECT_EQ(h->turn, "turn-1");
  // Cost and balance arrive in millionths: 2500 / 1000000 is 0.0025.
  EXPECT_DOUBLE_EQ(h->cost, 0.0025);
  EXPECT_DOUBLE_EQ(h->balance, 1.25);
  EXPECT_FALSE(h->formatted);                 // white space alone is no formatted text
  EXPECT_EQ(h->instruction, "shorter");
  EXPECT_DOUBLE_EQ(h->seconds, 0.1);

  // A second summary replaces turn, cost and balance, clears what it lacks and
  // its "text" replaces every final heard before.
  t.take(Summary{1, 2, "turn-2", std::string("\u00a0Replaced text "), std::string(" Kept blanks "), std::nullopt});
  h = t.finish(1, 16000);
  EXPECT_EQ(h->text, "Replaced text");
  EXPECT_EQ(h->turn, "turn-2");
  EXPECT_DOUBLE_EQ(h->cost, 0.000001);
  EXPECT_DOUBLE_EQ(h->balance, 0.000002);
  EXPECT_EQ(h->formatted, " Kept blanks ");
  EXPECT_FALSE(h->instruction);

  // Finals after a summary's text join it.
  t.take(Transcript{"more", true});
  // The replaced text keeps its trailing blank until finish trims the ends, so that blank and the
  // joining one both stay.
  EXPECT_EQ(t.finish(1, 16000)->text, "Replaced text  more");
}

TEST(Turn, EmptySummaryTextIsNoFailureOnceAudioArrived) {
  Turn t;
  t.take(Transcript{"gone", true});
  t.take(Summary{0, 0, "t", std::string(""), std::nullopt, std::nullopt});
  auto h = t.finish(10, 16000);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->text, "");
  auto none = Turn().finish(0, 16000);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().sentence(), "no audio captured");
  Turn only_text;
  only_text.take(Transcript{"typed", true});
  // Text alone is enough; finish fails above because both audio and text are missing.
  EXPECT_EQ(only_text.finish(0, 16000)->text, "typed");
}

TEST(Turn, Level) {
  EXPECT_EQ(level_of({}), 0.0f);
  EXPECT_EQ(level_of({0, 0, 0}), 0.0f);
  EXPECT_EQ(level_of({32767, -32767}), 1.0f);
  // 2731 / 32767 is about 0.0833, and six times that is 0.50008, within the tolerance.
  EXPECT_NEAR(level_of({2731, -2731, 2731}), 0.5f, 1e-4);
}

}  // namespace
}  // namespace pelimo::cloud::stream
