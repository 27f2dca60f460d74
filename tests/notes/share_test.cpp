// Share links against a scripted service; every blob is opened by an
// independent implementation (Python's cryptography package) with the key
// taken from the link, as a browser would.
#include "notes/share.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "open_share.h"

#include "service_fixture.h"

namespace pelimo::notes {
namespace {

using pelimo::testing::run;

constexpr std::uint64_t START = 1'740'969'000'250;  // 2025-03-03T02:30:00.250Z

// Besides what a share shows, the note carries asks, a context and a permit, which must not appear
// in the payload. The three lines cover the speaker names: "me" with a number, "them" with a
// number, and "them" without one.
Note shared_note() {
  Note n;
  n.id = START;
  n.kind = "meeting";
  n.title = "Café synced";
  n.seconds = 90;
  n.notes = "## Notes\n";
  n.lines = {{"me", "Hi", 0, 3u}, {"them", "Yo", 1'500, 3u}, {"them", "Ok", 2'000, std::nullopt}};
  n.asks = {{"q", "a", 1, 0}};
  n.context = {{"typed", "private"}};
  n.permit = "p1";
  return n;
}

// 90 seconds are 1.5 minutes, which rounds to 2.0. Speaker 3 is named on the "them" line only:
// "me" stays "Me" despite its number, and "them" without a number is "Them". The keys are sorted.
constexpr const char* WITH_TRANSCRIPT =
    R"({"date":"2025-03-03T02:30:00.250+00:00","kind":"meeting","minutes":2.0,"notes":"## Notes\n",)"
    R"("title":"Café synced","transcript":[{"at":0,"text":"Hi","who":"Me"},{"at":1500,"text":"Yo","who":"Speaker 3"},)"
    R"({"at":2000,"text":"Ok","who":"Them"}],"v":1})";
// The `transcript` key is left out altogether, not written as an empty list.
constexpr const char* WITHOUT_TRANSCRIPT =
    R"({"date":"2025-03-03T02:30:00.250+00:00","kind":"meeting","minutes":2.0,"notes":"## Notes\n",)"
    R"("title":"Café synced","v":1})";

std::string open_share(const std::string& link, const std::string& blob) {
  return pelimo::testing::open_share(PELIMO_OPEN_SHARE, link, blob);
}

TEST(SharePayload, HoldsOnlyWhatIsShared) {
  EXPECT_EQ(json::compact(share_payload(shared_note(), true)), WITH_TRANSCRIPT);
  EXPECT_EQ(json::compact(share_payload(shared_note(), false)), WITHOUT_TRANSCRIPT);
  // 89 s is 1.48 minutes and gives 1.0, 29 s gives 0.0, and 30 s, exactly half, rounds up to 1.0.
  // Whole seconds drop the fraction from the date, while id 5 shows as .005. The last id is more
  // milliseconds than a signed 64-bit integer holds, and its date is empty.
  struct Case {
    std::uint64_t id, seconds;
    std::string date, minutes;
  } cases[] = {
      {1'740'969'000'000, 89, "2025-03-03T02:30:00+00:00", "1.0"},
      {0, 29, "1970-01-01T00:00:00+00:00", "0.0"},
      {5, 30, "1970-01-01T00:00:00.005+00:00", "1.0"},
      {18'000'000'000'000'000'000ull, 720, "", "12.0"},
  };
  for (const auto& c : cases) {
    Note n;
    n.id = c.id;
    n.seconds = c.seconds;
    const auto doc = share_payload(n, false);
    EXPECT_EQ(doc["date"], c.date);
    // The dumped text tells 1.0 from 1, which comparing numbers would not.
    EXPECT_EQ(doc["minutes"].dump(), c.minutes);
  }
}

class Sharing : public testing::ServiceFixture {
 protected:
  // Requests count from 0 in the order sent; `at` throws if there was no such request.
  std::string blob_sent(std::size_t request) {
    return json::Value::parse(*client->sent().at(request).body)["blob"].get<std::string>();
  }
};

TEST_F(Sharing, EachShareHasItsOwnKeyAndReplacesTheLast) {
  put(shared_note());
  client->answer(200, R"({"id":"s1"})");
  auto first = run(notes_share(app, START, true, "https://web.test"));
  ASSERT_TRUE(first.ok()) << first.error().sentence();
  // Sharing again makes two requests, so two answers are queued in their order: one for the new
  // share and one for deleting the old.
  client->answer(200, R"({"id":"s/2"})");
  client->answer(200, "{}");
  auto second = run(notes_share(app, START, false, "https://web.test"));
  ASSERT_TRUE(second.ok()) << second.error().sentence();

  const auto sent = client->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://api.test/v1/shares");
  // The old share is deleted only after the new one has been made, so a failed second share would
  // leave the first link working.
  EXPECT_EQ(sent[2].method, "DELETE");
  EXPECT_EQ(sent[2].url, "https://api.test/v1/shares/s1");

  const std::string link1 = first->get<std::string>(), link2 = second->get<std::string>();
  // The id stands in the fragment as the service gave it, slash included; only in a request path
  // is it escaped.
  for (const auto& [link, id] : {std::pair{link1, std::string("s1")}, std::pair{link2, std::string("s/2")}}) {
    const std::string prefix = "https://web.test/s/#" + id + ".";
    ASSERT_TRUE(link.starts_with(prefix)) << link;
    const std::string key = link.substr(prefix.size());
    // 32 bytes in base64 take 43 characters without padding. The next check rules out `=`, `+` and
    // `/`, which leaves the URL alphabet.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_of("=+/"), std::string::npos) << key;
  }
  EXPECT_NE(link1.substr(link1.size() - 43), link2.substr(link2.size() - 43));

  const std::string blob1 = blob_sent(0), blob2 = blob_sent(1);
  EXPECT_EQ(open_share(link1, blob1), WITH_TRANSCRIPT);
  EXPECT_EQ(open_share(link2, blob2), WITHOUT_TRANSCRIPT);
  // Nonce, ciphertext as long as the plaintext, tag; padded unless a multiple of three.
  for (const auto& [blob, plain] :
       {std::pair{blob1, std::string(WITH_TRANSCRIPT)}, std::pair{blob2, std::string(WITHOUT_TRANSCRIPT)}}) {
    // A 12-byte nonce and a 16-byte tag surround the ciphertext. For a plaintext of 100 bytes that
    // is 128 bytes, or (128 + 2) / 3 * 4 = 172 characters, ending in `=` because 128 % 3 is 2.
    const std::size_t bytes = 12 + plain.size() + 16;
    EXPECT_EQ(blob.size(), (bytes + 2) / 3 * 4);
    EXPECT_EQ(blob.ends_with("="), bytes % 3 != 0) << blob;
  }
  // 16 base64 characters are exactly 12 bytes, so this prefix is the nonce and nothing else.
  EXPECT_NE(blob1.substr(0, 16), blob2.substr(0, 16));  // the nonces differ
  // The first link's key must not open the second blob; the helper then returns Python's complaint
  // in place of the plaintext.
  EXPECT_NE(open_share(link1, blob2), WITHOUT_TRANSCRIPT);

  const Note stored_note = stored(START);
  // The record follows the second call, down to `transcript` being false, and nothing of s1 stays
  // behind.
  EXPECT_EQ(stored_note.share, (json::Value{{"id", "s/2"}, {"link", link2}, {"transcript", false}}));
  EXPECT_EQ(stored_note.updated, static_cast<std::uint64_t>(testing::NOW));

  client->answer(200, "{}");
  auto unshared = run(notes_unshare(app, START));
  ASSERT_TRUE(unshared.ok());
  // The slash is escaped so that the id remains one path segment.
  EXPECT_EQ(client->sent().back().url, "https://api.test/v1/shares/s%2F2");
  EXPECT_TRUE(stored(START).share.is_null());
}

TEST_F(Sharing, RefusalsAndFailures) {
  // Notes made only of whitespace count as unwritten. The note gets its own id so that it lies
  // beside the complete one.
  Note blank = shared_note();
  blank.id = 1;
  blank.notes = " \n\t";
  put(blank);
  put(shared_note());
  // The first two are refused before anything is sent. A 200 whose id is a number, or whose body
  // is empty, gets the general sentence, while an error body's own sentence is passed on.
  struct Case {
    std::uint64_t id;
    std::optional<std::uint16_t> status;  // none: nothing is sent
    std::string body;
    std::string sentence;
  } cases[] = {
      {9, std::nullopt, "", "That note is gone."},
      {1, std::nullopt, "", "Write the notes first, then share them."},
      {START, 200, R"({"id":5})", "Couldn't share the note."},
      {START, 200, "", "Couldn't share the note."},
      {START, 503, R"({"error":"Shares are resting."})", "Shares are resting."},
  };
  for (const auto& c : cases) {
    // Requests pile up over the loop, so each case is measured against the count before it.
    const auto before = client->sent().size();
    if (c.status) client->answer(*c.status, c.body);
    auto answer = run(notes_share(app, c.id, true, "https://web.test"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().sentence(), c.sentence);
    EXPECT_EQ(client->sent().size(), before + (c.status ? 1 : 0));
  }
  // The comparison covers `updated` too, so a failed share must not even stamp the note.
  EXPECT_EQ(stored(START), shared_note());
}

TEST_F(Sharing, UnshareWithoutShareSendsNothingAndAFailedDeleteKeepsTheShare) {
  put(shared_note());
  // The clock moves so that the stamp expected below, NOW + 1,000, can only come from this call:
  // the note is saved again even though it had no share.
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(run(notes_unshare(app, START)).ok());
  EXPECT_TRUE(client->sent().empty());
  EXPECT_EQ(stored(START).updated, static_cast<std::uint64_t>(testing::NOW) + 1'000);
  EXPECT_TRUE(stored(START).share.is_null());

  Note shared = shared_note();
  shared.share = {{"id", "s1"}, {"link", "https://web.test/s/#s1.k"}, {"transcript", true}};
  put(shared);
  client->answer(404, R"({"error":"That share is gone."})");
  auto answer = run(notes_unshare(app, START));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), "That share is gone.");
  // After a refused delete the note keeps its share, link included, so the user can try again.
  EXPECT_EQ(stored(START), shared);
}

}  // namespace
}  // namespace pelimo::notes
