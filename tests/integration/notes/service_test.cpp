// Notes writing, questions, share links and hosting against the stand-in
// service: the service sees exactly the bodies it expects, the shared blob
// opens with the key from the link, and a sync brings both sides into step.
#include <gtest/gtest.h>

#include "notes/open_share.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <boost/asio/io_context.hpp>

#include "app/app.h"
#include "app/core/state.h"
#include "cloud/rest/http_client.h"
#include "cloud/rest/notes_session.h"
#include "cloud/rest/request.h"
#include "fake_shell.h"
#include "notes/hosting.h"
#include "notes/share.h"
#include "notes/store.h"
#include "notes/writing.h"
#include "standin_fixture.h"
#include "standin_process.h"
#include "support.h"
#include "support/temp_dir.h"

namespace pelimo::notes {
namespace {


// 2025-03-03T02:30:00Z: Sunday evening five hours west of UTC.
constexpr std::uint64_t SUNDAY_EVENING = 1'740'969'000'000;

class NotesAgainstStandin : public pelimo::testing::SignedInAtStandin {
 protected:
  void SetUp() override {
    client = sign_in("notes@example.org", "America/New_York");
    settings::Settings s;
    s.display_name = "Ana";
    s.vocabulary = {"Pelimo", "Quill"};
    std::filesystem::create_directories(temp.path() / "config");
    state = std::make_unique<app::AppState>(settings::Store(temp.path() / "config"), s, settings::Usage{},
                                            settings::History{}, client);
    app.state = state.get();
    shell.add_window("main");
    install_hosting();
  }
  void TearDown() override {
    // Takes back what install_hosting() set up, so the hooks don't outlast the state and the app
    // they work with.
    install_hosting_hooks({});
    standin->expect_no_refusals();
    KeychainTest::TearDown();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return pelimo::testing::run(std::move(task));
  }
  // Runs the uploads and deletions that commits and syncs started.
  void settle() {
    // An io_context that ran out of work counts as stopped, and run() would return at once on a
    // second call without restart().
    io.restart();
    io.run();
  }
  // A permit as the service hands it out at the end of a notes session.
  std::string permit() {
    // Opens a session and finishes it with no audio, since only the permit is wanted. If finishing
    // fails, the expectation is recorded and the caller gets an empty string.
    auto id = run(cloud::notes_start(*client, 0, "meeting", "en", {}, std::nullopt));
    EXPECT_TRUE(id.ok());
    auto finished = run(cloud::notes_finish(*client, 0, id.value()));
    EXPECT_TRUE(finished.ok() && finished.value().permit);
    return finished.ok() ? finished.value().permit.value_or("") : "";
  }
  // The bodies the service received on this method and path, oldest first.
  std::vector<std::string> bodies(const std::string& method, const std::string& path) {
    // Bodies stay raw text, so comparisons also cover the order of the keys and the escaping.
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r["method"] == method && r["path"] == path) out.push_back(r["body"].get<std::string>());
    return out;
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  Note meeting(std::string permit_text) {
    Note n;
    n.id = SUNDAY_EVENING;
    n.kind = "meeting";
    n.title = "Untitled notes";
    n.seconds = 90;
    // Chosen for the transcript's cases: the two lines of "me" join into "[00:00] Me: Hi there",
    // 61,000 ms becomes "[01:01] Them (speaker 2): Hello", and the line without a speaker number
    // starts a new entry, "[01:02] Them: Yes".
    n.lines = {{"me", "Hi", 0, std::nullopt},
               {"me", "there", 1'500, std::nullopt},
               {"them", "Hello", 61'000, 2u},
               {"them", "Yes", 62'000, std::nullopt}};
    n.permit = std::move(permit_text);
    n.context = {{"attendees", {"Bo"}}, {"typed", "agenda"}, {"event", nullptr}};
    return n;
  }

  pelimo::testing::TempDir temp;
  pelimo::testing::FakeShell shell;
  // Five hours behind UTC, so the time of the note falls on March 2 here and on March 3 in UTC.
  FakeClock clock{1'700'000'000'000, -5 * 3600, "America/New_York"};
  boost::asio::io_context io;
  app::App app{shell, clock, io.get_executor(), io.get_executor(), temp.path() / "config"};
  std::shared_ptr<cloud::HttpClient> client;
  std::unique_ptr<app::AppState> state;
};

TEST_F(NotesAgainstStandin, WritingAndQuestionsSendTheExpectedBodies) {
  const std::string p = permit();
  Note note = meeting(p);
  // Seven earlier questions, one more than is sent along: the request below carries q2 to q7 and
  // leaves out q1.
  for (int i = 1; i <= 7; ++i) note.asks.push_back({"q" + std::to_string(i), "a" + std::to_string(i), 1, 0});
  ASSERT_TRUE(save(app, note).ok());
  // Drops the requests that permit() made, so the log holds only what the commands below send.
  standin->del("/__control/requests");

  auto rewritten = run(notes_rewrite(app, SUNDAY_EVENING, {{"id", "t1"}, {"name", "Standup"}, {"prompt", "Brief."}}));
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().sentence();
  EXPECT_EQ((*rewritten)["title"], "Meeting");
  // A raw string: \n stays a backslash and an n, as it stands inside the JSON bodies. The notes
  // below are compared after parsing and need real line breaks.
  const std::string transcript = R"([00:00] Me: Hi there\n[01:01] Them (speaker 2): Hello\n[01:02] Them: Yes)";
  EXPECT_EQ((*rewritten)["notes"],
            "## Summary\n\nStandup\n\n## Transcript\n\n[00:00] Me: Hi there\n"
            "[01:01] Them (speaker 2): Hello\n[01:02] Them: Yes");
  // The date is the local day of the recording: 02:30 UTC less five hours is 21:30 on Sunday. A
  // note that came from no file still sends the key, as null.
  EXPECT_EQ(
      bodies("POST", "/v1/notes"),
      (std::vector<std::string>{
          R"({"context":{"attendees":["Bo"],"date":"Sunday, March 2, 2025","event":null,"file":null,"me":"Ana",)"
          R"("typed":"agenda","vocabulary":["Pelimo","Quill"]},"kind":"meeting","permit":")" +
          p + R"(","template":{"id":"t1","name":"Standup","prompt":"Brief."},"transcript":")" + transcript + R"("})"}));

  auto asked = run(notes_ask(app, SUNDAY_EVENING, " Who came? "));
  ASSERT_TRUE(asked.ok()) << asked.error().sentence();
  EXPECT_EQ((*asked)["a"], "You asked: Who came? (6 earlier)");
  // The note field holds the text the rewrite produced, so notes_rewrite must have saved it before
  // the question is asked. The spaces around the question are gone.
  EXPECT_EQ(
      bodies("POST", "/v1/notes/ask"),
      (std::vector<std::string>{
          R"({"context":{"me":"Ana","vocabulary":["Pelimo","Quill"]},"history":[{"a":"a2","q":"q2"},)"
          R"({"a":"a3","q":"q3"},{"a":"a4","q":"q4"},{"a":"a5","q":"q5"},{"a":"a6","q":"q6"},)"
          R"({"a":"a7","q":"q7"}],"kind":"meeting","note":"## Summary\n\nStandup\n\n## Transcript\n\n)" +
          transcript + R"(","permit":")" + p + R"(","question":"Who came?","transcript":")" + transcript + R"("})"}));

  // write() takes the note itself, so this one needs no saving. The service does not know its
  // permit, and its refusal reaches the caller as a sentence.
  Note spent = meeting("permit-never-issued");
  spent.id = 5;
  auto refused = run(write(app, spent, {{"id", "t1"}, {"name", "Standup"}, {"prompt", "Brief."}}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sentence(), "That recording can't be written up any more.");
}

std::string open_share(const std::string& link, const std::string& blob) {
  return pelimo::testing::open_share(PELIMO_OPEN_SHARE, link, blob);
}

TEST_F(NotesAgainstStandin, ASharedNoteOpensWithTheKeyFromItsLink) {
  // The permit can be any text here, as nothing in this test asks the service to write.
  Note note = meeting("p");
  note.notes = "## Decisions\n- Ship";
  ASSERT_TRUE(save(app, note).ok());
  auto first = run(notes_share(app, SUNDAY_EVENING, true, "https://web.test"));
  ASSERT_TRUE(first.ok()) << first.error().sentence();
  // Sharing again replaces the earlier share: the first link stops working, as checked below.
  auto second = run(notes_share(app, SUNDAY_EVENING, false, "https://web.test"));
  ASSERT_TRUE(second.ok()) << second.error().sentence();

  const auto blobs = bodies("POST", "/v1/shares");
  ASSERT_EQ(blobs.size(), 2u);
  const std::string blob1 = json::Value::parse(blobs[0])["blob"], blob2 = json::Value::parse(blobs[1])["blob"];
  // 90 seconds appear as 2.0 minutes. Unlike in the written transcript, the two lines of "me" stay
  // apart with their own times, and a numbered speaker is called "Speaker 2" instead of "Them".
  EXPECT_EQ(
      open_share(first->get<std::string>(), blob1),
      R"({"date":"2025-03-03T02:30:00+00:00","kind":"meeting","minutes":2.0,"notes":"## Decisions\n- Ship",)"
      R"("title":"Untitled notes","transcript":[{"at":0,"text":"Hi","who":"Me"},{"at":1500,"text":"there","who":"Me"},)"
      R"({"at":61000,"text":"Hello","who":"Speaker 2"},{"at":62000,"text":"Yes","who":"Them"}],"v":1})");
  // Without the transcript the key is left out altogether, not sent empty.
  EXPECT_EQ(open_share(second->get<std::string>(), blob2),
            R"({"date":"2025-03-03T02:30:00+00:00","kind":"meeting","minutes":2.0,"notes":"## Decisions\n- Ship",)"
            R"("title":"Untitled notes","v":1})");
  // Both texts start with the same characters before sealing, so different beginnings show that
  // each share is sealed afresh.
  EXPECT_NE(blob1.substr(0, 16), blob2.substr(0, 16));

  // The first share is gone from the service; the note records the second.
  const std::string link1 = first->get<std::string>();
  // The id lies between the # and the last dot, the key after it. The search for the dot runs from
  // the end because the host, web.test, has one too.
  const std::string id1 = link1.substr(link1.find('#') + 1, link1.rfind('.') - link1.find('#') - 1);
  auto gone = run(cloud::api(*client, "GET", "/v1/shares/" + id1));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().sentence(), "That share is gone.");
  EXPECT_EQ(load(app, SUNDAY_EVENING).value().share["link"], second->get<std::string>());

  ASSERT_TRUE(run(notes_unshare(app, SUNDAY_EVENING)).ok());
  EXPECT_TRUE(load(app, SUNDAY_EVENING).value().share.is_null());
}

// The update time decides which side wins in a sync. With with_line false the note has no lines,
// the case that is not uploaded.
Note local(std::uint64_t id, std::uint64_t updated, bool with_line = true) {
  Note n;
  n.id = id;
  n.kind = "meeting";
  n.title = "local " + std::to_string(id);
  n.updated = updated;
  if (with_line) n.lines = {{"me", "Hi", 0, std::nullopt}};
  return n;
}

// Each id is one case. 1 is equal on both sides and stays; 2 is newer on the service and is
// fetched; 5 is newer here and 6 exists only here, so both are sent; 7 has no lines and stays
// here; 8 exists only on the service and is fetched. 3 and 4 were deleted there: 3 was changed
// here later (300 against 200) and is kept but not sent, 4 was not and is removed.
TEST_F(NotesAgainstStandin, SyncFollowsTheTableOfCases) {
  auto started = run(hosting_action(app, "start"));
  ASSERT_TRUE(started.ok()) << started.error().sentence();
  EXPECT_EQ((*started)["status"], "active");
  // What another device left on the service.
  auto host = [&](const Note& n) {
    auto put = run(cloud::api(*client, "PUT", "/v1/meetings/" + std::to_string(n.id), upload_body(n)));
    ASSERT_TRUE(put.ok()) << put.error().sentence();
  };
  auto remove = [&](std::uint64_t id) {
    ASSERT_TRUE(run(cloud::api(*client, "DELETE", "/v1/meetings/" + std::to_string(id))).ok());
  };
  Note hosted_newer = local(2, 200);
  hosted_newer.title = "from the other laptop";
  for (const Note& n : {local(1, 100), hosted_newer, local(3, 200), local(4, 100), local(5, 400), local(8, 10)})
    host(n);
  // Deleted after hosting, not merely absent: a note the service never had would be uploaded like
  // 6.
  remove(3);
  remove(4);
  for (const Note& n :
       {local(1, 100), local(2, 100), local(3, 300), local(4, 100), local(5, 500), local(6, 600), local(7, 700, false)})
    ASSERT_TRUE(save(app, n).ok());
  // Clears the PUT and DELETE requests of the preparation.
  standin->del("/__control/requests");

  auto count = run(notes_sync(app));
  ASSERT_TRUE(count.ok()) << count.error().sentence();
  // notes_sync returns before its uploads have run; without this step the two PUT requests would
  // be missing from the log.
  settle();
  EXPECT_EQ(*count, 3);  // 2 and 8 downloaded, 4 removed
  EXPECT_EQ(load(app, 2).value(), hosted_newer);
  EXPECT_EQ(load(app, 8).value(), local(8, 10));
  EXPECT_FALSE(std::filesystem::exists(dir(app) / "4.json"));
  EXPECT_EQ(load(app, 3).value(), local(3, 300));
  // The uploads run side by side, so they may arrive in either order.
  auto sent = calls();
  // The first four requests come in a fixed order and are left alone; only the uploads are sorted.
  // The size check keeps the iterator within the list if fewer arrived.
  if (sent.size() > 4) std::sort(sent.begin() + 4, sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /v1/hosting", "GET /v1/meetings", "GET /v1/meetings/2",
                                            "GET /v1/meetings/8", "PUT /v1/meetings/5", "PUT /v1/meetings/6"}));
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].event, "notes-synced");
  EXPECT_EQ(json::compact(shell.events()[0].payload), "3");

  // Now in step: nothing moves.
  standin->del("/__control/requests");
  auto again = run(notes_sync(app));
  // Runs anything the second sync may have queued, so an unwanted upload would show in the log.
  settle();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /v1/hosting", "GET /v1/meetings"}));
}

TEST_F(NotesAgainstStandin, AFailureMidSyncKeepsTheEarlierEffects) {
  ASSERT_TRUE(run(hosting_action(app, "start")).ok());
  Note newer = local(2, 200);
  for (const Note& n : {newer, local(9, 90)})
    ASSERT_TRUE(run(cloud::api(*client, "PUT", "/v1/meetings/" + std::to_string(n.id), upload_body(n))).ok());
  ASSERT_TRUE(save(app, local(2, 100)).ok());
  // Note 2 is fetched before note 9, so the failure comes when one download is already stored.
  standin->rule({{"path", "/v1/meetings/9"}, {"method", "GET"}, {"status", 503}, {"json", {{"error", "Resting."}}}});

  auto count = run(notes_sync(app));
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().sentence(), "Resting.");
  EXPECT_EQ(load(app, 2).value(), newer);
  EXPECT_FALSE(std::filesystem::exists(dir(app) / "9.json"));
  // The failed sync announces nothing, although note 2 has changed on disk.
  EXPECT_TRUE(shell.events().empty());
}

}  // namespace
}  // namespace pelimo::notes
