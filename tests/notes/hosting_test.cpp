// Hosting against a scripted service: the remembered status, the uploads and
// deletions that commits and deletions start, and the sync's cases.
#include "notes/hosting.h"

#include <gtest/gtest.h>

#include "local/log_capture.h"
#include "notes/commands.h"
#include "service_fixture.h"

namespace pelimo::notes {
namespace {

using pelimo::testing::run;

// `updated` is given by hand because the sync weighs it against the service's updatedAt.
Note note_at(std::uint64_t id, std::uint64_t updated, bool with_line = true) {
  Note n;
  n.id = id;
  n.kind = "meeting";
  n.updated = updated;
  if (with_line) n.lines = {{"me", "Hi", 0, std::nullopt}};
  return n;
}

// The service's reply to a request for one note, in the same `meeting` wrapper that uploads use.
std::string hosted(const Note& n) { return R"({"meeting":)" + json::compact(to_json(n)) + "}"; }

// Each test queues the service's answers in the order the requests will come, runs the code, then
// reads back what was sent. Uploads and deletions on the service are detached, so call settle()
// before checking for them.
class Hosting : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    install_hosting();
  }
  void TearDown() override {
    // Empty hooks replace the installed ones while the base fixture is still up, the reverse of
    // SetUp's order.
    install_hosting_hooks({});
    ServiceFixture::TearDown();
  }
  bool hosting_active() {
    return state.settings.with([](const settings::Settings& s) { return s.hosting_active; });
  }
  void set_active(bool on) {
    state.settings.with([on](settings::Settings& s) { s.hosting_active = on; });
  }
  // "METHOD path" of every request sent from `from` on.
  std::vector<std::string> calls(std::size_t from = 0) {
    // Pass the number of requests sent so far to see only the later ones. The base address is cut
    // off by its length, so each URL must begin with it.
    std::vector<std::string> out;
    const auto sent = client->sent();
    for (std::size_t i = from; i < sent.size(); ++i)
      out.push_back(sent[i].method + " " + sent[i].url.substr(std::string("https://api.test").size()));
    return out;
  }
  std::vector<std::string> synced_events() {
    std::vector<std::string> out;
    // Events are not filtered by name, so an empty list means that nothing at all was emitted.
    for (const auto& e : shell.events()) out.push_back(e.window + " " + e.event + " " + json::compact(e.payload));
    return out;
  }
  // Runs the detached uploads and deletions.
  void settle() {
    // A context that has run out of work stays stopped, and run() would return at once without
    // this restart.
    io.restart();
    io.run();
  }
};

// Equal times mean in step (1), a later hosted copy is fetched (2) and a later local one is sent
// (5). A hosted deletion wins unless the local edit is later: 100 against 100 removes note 4,
// while 200 against 300 spares note 3.
TEST_F(Hosting, SyncBringsBothSidesIntoStep) {
  put(note_at(1, 100));         // in step
  put(note_at(2, 100));         // older than the hosted copy: downloaded
  put(note_at(3, 300));         // edited after its hosted deletion: stays, not uploaded
  put(note_at(4, 100));         // deleted on the service afterwards: removed
  put(note_at(5, 500));         // newer here: uploaded
  put(note_at(6, 600));         // unknown to the service: uploaded
  put(note_at(7, 700, false));  // an empty placeholder: stays here only
  Note newer = note_at(2, 200);
  newer.title = "From the other laptop";
  Note stray = note_at(9, 10);

  client->answer(200, R"({"status":"active","available":true})");
  // The entries from "10" on are malformed: a string id, a negative, fractional or absent time,
  // and a bare number. They are skipped without failing the sync, and no request follows for them.
  client->answer(200, R"({"meetings":[{"id":1,"updatedAt":100,"deleted":false},{"id":2,"updatedAt":200},)"
                      R"({"id":3,"updatedAt":200,"deleted":true},{"id":4,"updatedAt":100,"deleted":true},)"
                      R"({"id":5,"updatedAt":400},{"id":8,"updatedAt":10},{"id":"10","updatedAt":1},)"
                      R"({"id":11,"updatedAt":-1},{"id":12,"updatedAt":1.5},{"id":13},7]})");
  client->answer(200, hosted(newer));
  client->answer(200, hosted(stray));  // asked for 8, answers 9: passed over

  auto count = run(notes_sync(app));
  ASSERT_TRUE(count.ok()) << count.error().sentence();
  // One download (2) and one removal (4); uploads and the mismatched answer for 8 don't count.
  EXPECT_EQ(*count, 2);
  EXPECT_TRUE(hosting_active());
  EXPECT_EQ(synced_events(), (std::vector<std::string>{"main notes-synced 2"}));
  EXPECT_EQ(stored(2), newer);
  EXPECT_FALSE(std::filesystem::exists(folder() / "4.json"));
  EXPECT_FALSE(std::filesystem::exists(folder() / "9.json"));
  EXPECT_EQ(stored(3), note_at(3, 300));

  settle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /v1/hosting", "GET /v1/meetings", "GET /v1/meetings/2",
                                               "GET /v1/meetings/8", "PUT /v1/meetings/5", "PUT /v1/meetings/6"}));
  // Index 5 is the upload of note 6, after four GETs and the PUT of note 5. The note's own time,
  // 600, is repeated beside it as updatedAt.
  EXPECT_EQ(*client->sent()[5].body,
            R"({"meeting":{"asks":[],"context":null,"cost":0.0,"id":6,"keep":false,"kind":"meeting",)"
            R"("lines":[{"at":0,"text":"Hi","who":"me"}],"notes":"","permit":null,"seconds":0,"share":null,)"
            R"("template":null,"title":"","updated":600},"updatedAt":600})");

  // The next sync finds the downloaded note in step.
  client->answer(200, R"({"status":"active"})");
  client->answer(200, R"({"meetings":[{"id":2,"updatedAt":200}]})");
  const auto before = client->sent().size();
  auto again = run(notes_sync(app));
  ASSERT_TRUE(again.ok());
  // Checked without settle(), so this covers the sync's own requests and not uploads it leaves
  // detached. Note 2 has 200 on both sides and isn't fetched again.
  EXPECT_EQ(calls(before), (std::vector<std::string>{"GET /v1/hosting", "GET /v1/meetings"}));
}

// An ended status clears the flag, yet the list is still read. The deletion at 150 beats note 4's
// 100 and is the one change counted. Notes 5 (newer here) and 6 (unknown there) would go up under
// an active status; settle() shows that they don't.
TEST_F(Hosting, EndedHostingOnlyDownloadsAndRemoves) {
  set_active(true);
  put(note_at(4, 100));
  put(note_at(5, 500));
  put(note_at(6, 600));
  client->answer(200, R"({"status":"ended"})");
  client->answer(200, R"({"meetings":[{"id":4,"updatedAt":150,"deleted":true},{"id":5,"updatedAt":400}]})");
  auto count = run(notes_sync(app));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1);
  EXPECT_FALSE(hosting_active());
  settle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /v1/hosting", "GET /v1/meetings"}));
}

// A status of none, a missing status and a reply that isn't an object all count as hosting being
// off: the sync ends after its first request with 0 and no error.
TEST_F(Hosting, OtherStatusesSyncNothing) {
  set_active(true);
  put(note_at(5, 500));
  for (const char* status : {R"({"status":"none"})", R"({"available":false})", "[]"}) {
    client->answer(200, status);
    const auto before = client->sent().size();
    auto count = run(notes_sync(app));
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 0);
    EXPECT_FALSE(hosting_active());
    EXPECT_EQ(calls(before), (std::vector<std::string>{"GET /v1/hosting"}));
  }
  EXPECT_TRUE(synced_events().empty());
}

// The removal of 4 and the download of 2 come before the failure on 8. Neither is rolled back, but
// the caller gets the error and no event is sent, even though notes have changed.
TEST_F(Hosting, AFailureMidSyncKeepsWhatWasDone) {
  put(note_at(2, 100));
  put(note_at(4, 100));
  Note newer = note_at(2, 200);
  client->answer(200, R"({"status":"active"})");
  client->answer(200, R"({"meetings":[{"id":4,"updatedAt":100,"deleted":true},{"id":2,"updatedAt":200},)"
                      R"({"id":8,"updatedAt":5}]})");
  client->answer(200, hosted(newer));
  client->answer(500, R"({"error":"The meetings store is resting."})");
  auto count = run(notes_sync(app));
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().sentence(), "The meetings store is resting.");
  EXPECT_EQ(stored(2), newer);
  EXPECT_FALSE(std::filesystem::exists(folder() / "4.json"));
  EXPECT_TRUE(synced_events().empty());

  // With no answer at all, a fixed sentence replaces the client's own text; the 500 above kept the
  // service's words.
  client->fail("Connection refused");
  auto unreachable = run(notes_sync(app));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
}

TEST_F(Hosting, StatusAndActionsAreRemembered) {
  client->answer(200, R"({"status":"active","periodEnd":"2030-01-01T00:00:00Z"})");
  auto status = run(hosting_status(app));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(json::compact(*status), R"({"periodEnd":"2030-01-01T00:00:00Z","status":"active"})");
  EXPECT_TRUE(hosting_active());
  // The flag must reach the stored settings too, not just the live ones.
  EXPECT_TRUE(state.store.settings().hosting_active);

  client->answer(200, R"({"available":true})");
  ASSERT_TRUE(run(hosting_status(app)).ok());
  EXPECT_FALSE(hosting_active());

  // The action word is matched exactly, case included, and refused before any request is sent.
  for (const char* wrong : {"Start", "stop", ""}) {
    const auto before = client->sent().size();
    auto refused = run(hosting_action(app, wrong));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().sentence(), "Unknown hosting action.");
    EXPECT_EQ(client->sent().size(), before);
  }
  client->answer(200, R"({"status":"active"})");
  auto started = run(hosting_action(app, "start"));
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(calls().back(), "POST /v1/hosting/start");
  EXPECT_EQ(*client->sent().back().body, "{}");
  EXPECT_TRUE(hosting_active());

  // A refused action leaves the remembered flag as the successful start set it.
  client->answer(400, R"({"error":"Hosting isn't ending."})");
  auto resumed = run(hosting_action(app, "resume"));
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error().sentence(), "Hosting isn't ending.");
  EXPECT_TRUE(hosting_active());
}

// Both calls succeed whatever the service answers, because the requests run later, in settle();
// their failures only reach the log.
TEST_F(Hosting, CommitsUploadAndDeletionsDeleteOnlyWhileHostingIsOn) {
  pelimo::testing::LogCapture log;
  Note note = note_at(5, 0);
  ASSERT_TRUE(commit(app, note).ok());
  ASSERT_TRUE(notes_delete(app, 5).ok());
  settle();
  EXPECT_TRUE(client->sent().empty());

  set_active(true);
  // An empty error body has no sentence to show, so the log gets the general one; the 404 below
  // brings its own.
  client->answer(500, "");
  ASSERT_TRUE(commit(app, note).ok());
  client->answer(404, R"({"error":"That meeting is gone."})");
  ASSERT_TRUE(notes_delete(app, 5).ok());
  settle();
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT /v1/meetings/5", "DELETE /v1/meetings/5"}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "hosting: couldn't upload a meeting (the next sync retries): Something went wrong. Try again.",
                "hosting: couldn't remove a meeting: That meeting is gone."}));
}

}  // namespace
}  // namespace pelimo::notes
