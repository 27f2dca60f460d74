// The stand-in refuses what the service refuses: each wrong request gets the
// service's error answer and one entry in the problem log, and a right one
// gets neither.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "cloud/rest/http_client.h"
#include "support/desktop_test.h"
#include "standin_process.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using testing::run;
using testing::StandinProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The same digits in capitals are what the MeWithAMalformedDeviceId case sends and sees refused
// with 400, so the letters here must stay lowercase.
constexpr const char* DEVICE = "0123456789abcdef0123456789abcdef";

class StandinRefusals : public ::testing::Test {
 protected:
  // Runs once per suite, not once per test, so anything a test leaves in the process lasts until
  // the next SetUp resets it.
  static void SetUpTestSuite() { standin = new StandinProcess(PELIMO_STANDIN); }
  static void TearDownTestSuite() {
    delete standin;
    // The pointer outlives the suite, and the next suite's SetUpTestSuite assigns it again; null
    // in between keeps it from dangling.
    standin = nullptr;
  }
  void SetUp() override {
    // Must come before the session is made: a reset forgets accounts, and the token would go with
    // them.
    standin->reset();
    // Ada's account is the first one made after the reset, and balance() relies on that by reading
    // entry 0 of the account list.
    token = standin->post("/__control/sessions", {{"email", "ada@example.org"}})["token"].get<std::string>();
    HttpClient::Options o;
    o.api_origin = standin->origin();
    client = std::make_shared<HttpClient>(std::move(o));
  }
  // Each test clears the refusals it provoked once it has asserted them.
  void TearDown() override { standin->expect_no_refusals(); }

  HttpResponse send(std::string method, std::string target, Headers headers, std::optional<std::string> body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = standin->origin() + target;
    r.headers = std::move(headers);
    r.body = std::move(body);
    r.timeout = std::chrono::seconds(10);
    auto outcome = run(client->send(std::move(r)));
    EXPECT_TRUE(outcome.ok());
    return outcome ? *outcome : HttpResponse{};
  }
  std::string bearer() const { return "Bearer " + token; }
  // Reads the first account only, over the control route rather than through the client under
  // test. Tests compare two readings for exact equality, which holds for doubles here because an
  // untouched balance is read back as the same number.
  double balance() const { return standin->get("/__control/accounts")[0]["balance"].get<double>(); }

  static inline StandinProcess* standin = nullptr;
  std::shared_ptr<HttpClient> client;
  std::string token;
};

// One row of the refusal table. A row should be wrong in a single respect, so that the expected
// status and sentence can be put down to that one fault.
struct WrongRequest {
  // Becomes part of the GoogleTest test name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* method;
  const char* target;
  // "{token}" stands for the session's bearer token.
  std::vector<std::pair<std::string, std::string>> headers;
  // std::nullopt sends no body at all, which is different from an empty string.
  std::optional<std::string> body;
  std::uint16_t status;
  // Compared as the whole answer: the body must equal {"error": sentence}, so an additional member
  // in the answer fails the test too.
  const char* sentence;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of WrongRequest. Without it a failing case would be shown as raw bytes.
void PrintTo(const WrongRequest& c, std::ostream* os) { *os << c.name; }

class WrongRequests : public StandinRefusals, public ::testing::WithParamInterface<WrongRequest> {};

TEST_P(WrongRequests, AreRefusedWithTheServicesErrorAndLoggedAsAProblem) {
  const auto& c = GetParam();
  Headers headers;
  // Copies each pair on purpose: the parameter is const and the next line may overwrite the value.
  for (auto [name, value] : c.headers) {
    // The table is built before any session exists, so the token can only be filled in here. The
    // placeholder has to be the entire header value; "Bearer {token}" would be sent as it stands.
    if (value == "{token}") value = bearer();
    headers.emplace_back(name, value);
  }
  // Read before the request so that the comparison at the end shows whether the refusal cost
  // anything.
  const double before = balance();
  const auto answer = send(c.method, c.target, headers, c.body);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(json::parse(answer.body).value(), (json::Value{{"error", c.sentence}}));
  const auto problems = standin->get("/__control/problems");
  // Stops the test unless there is exactly one entry, since the next check indexes entry 0.
  ASSERT_EQ(problems.size(), 1u) << problems.dump();
  // The log keeps the target with its query, so the UploadSentAsJson case expects "POST
  // /v1/notes/sessions/ns-1/audio?chunk=0&channel=0&seconds=1.00".
  EXPECT_EQ(problems[0]["request"], std::string(c.method) + " " + c.target);
  // Nothing was charged for a refused request.
  EXPECT_EQ(balance(), before);
  standin->del("/__control/problems");
}

const std::string JSON = "application/json";
// A complete body: "selection" is present as null rather than left out, because a null member
// still counts towards the set the route requires.
const std::string COMMAND = R"({"app":"Mail","instruction":"shorter","selection":null,"snippetTriggers":[],"turn":"t","vocabulary":[]})";
// A correct body, so the NoToken and workspace cases that send it can fail only on their headers.
const std::string LOCAL = R"({"command":false,"format":null,"seconds":2.5,"text":"hi"})";
// A write without the context's "file" and a question asked with seven earlier ones.
const std::string WRITE_WITHOUT_FILE =
    R"({"context":{"attendees":null,"date":"","event":null,"me":"","typed":null,"vocabulary":[]},"kind":"meeting",)"
    R"("permit":"p","template":{"id":"t","name":"T","prompt":""},"transcript":""})";
// Three history entries on the first line and four on the second make the seven; every other
// member is well formed.
const std::string ASK_OF_SEVEN =
    R"({"context":{"me":"","vocabulary":[]},"history":[{"a":"","q":""},{"a":"","q":""},{"a":"","q":""},)"
    R"({"a":"","q":""},{"a":"","q":""},{"a":"","q":""},{"a":"","q":""}],"kind":"meeting","note":"",)"
    R"("permit":null,"question":"Why?","transcript":"[00:00] Me: Hi"})";
const std::string LOCAL_WITH_A_SIXTH_FORMAT_MEMBER =
    R"({"command":false,"format":{"app":"Mail","level":"full","snippetTriggers":[],"tone":"warm","translateTo":"",)"
    R"("vocabulary":[]},"seconds":2.5,"text":"hi"})";
// "minutes" is the surplus member: the accepted report in FIXED_MEMBERS has only "dictations",
// "seconds" and "words" in its totals.
const std::string STATS_TOTALS_WITH_A_FOURTH_MEMBER =
    R"({"days":{},"device":"d","full":true,"totals":{"dictations":0,"minutes":0,"seconds":0,"words":0}})";
// The totals agree with the single day (1 dictation, 1.5 seconds, 3 words), so the ten members of
// the day are the only thing left to refuse.
const std::string STATS_DAY_WITH_A_TENTH_MEMBER =
    R"({"days":{"2025-03-06":{"commands":0,"dictations":1,"early":0,"kinds":{},"meeting_seconds":0,"night":0,)"
    R"("seconds":1.5,"thinking_seconds":0,"typos":0,"words":3}},"device":"d","full":true,)"
    R"("totals":{"dictations":1,"seconds":1.5,"words":3}})";
// Differs from the accepted ask body in FIXED_MEMBERS only by the spaces around "Why?".
const std::string ASK_UNTRIMMED =
    R"({"context":{"me":"","vocabulary":[]},"history":[],"kind":"meeting","note":"","permit":null,)"
    R"("question":" Why? ","transcript":"[00:00] Me: Hi"})";

// Several rows also pin the order of the checks. UploadSentAsJson names session ns-1, which no
// test has opened, and still expects 415, so the content type is judged before the session. Its
// two-byte body is built with an explicit length because the second byte is zero and would
// otherwise end the string. "07" is refused as a workspace for its leading zero. "AAEC" decodes to
// just three bytes, while the blob of the padding case lacks the closing "==" that the accepted
// blob in FIXED_MEMBERS has.
INSTANTIATE_TEST_SUITE_P(
    Standin, WrongRequests,
    ::testing::Values(
        WrongRequest{"JsonBodyWithoutJsonType", "POST", "/auth/start", {{"Content-Type", "text/plain"}},
                     R"({"deviceId":"d","email":"a@b.c"})", 415, "Send JSON."},
        WrongRequest{"BodyThatIsNotJson", "POST", "/auth/start", {{"Content-Type", JSON}}, "{\"email\":", 400,
                     "Invalid JSON"},
        WrongRequest{"MeWithoutDeviceId", "GET", "/me", {{"Authorization", "{token}"}}, std::nullopt, 400,
                     "Invalid request"},
        WrongRequest{"MeWithAMalformedDeviceId", "GET", "/me",
                     {{"Authorization", "{token}"}, {"X-Device-Id", "0123456789ABCDEF0123456789ABCDEF"}},
                     std::nullopt, 400, "Invalid request"},
        WrongRequest{"TokenThatIsNoSession", "GET", "/me", {{"Authorization", "Bearer nobody"}, {"X-Device-Id", DEVICE}},
                     std::nullopt, 401, "Your session has ended. Sign in again."},
        WrongRequest{"NoToken", "POST", "/v1/local", {{"Content-Type", JSON}}, LOCAL, 401,
                     "Your session has ended. Sign in again."},
        WrongRequest{"WorkspaceOfWhichTheUserIsNoMember", "POST", "/v1/local",
                     {{"Authorization", "{token}"}, {"X-Workspace-Id", "999"}, {"Content-Type", JSON}}, LOCAL, 403,
                     "You're not a member of that workspace."},
        WrongRequest{"WorkspaceThatIsNoNumber", "GET", "/me",
                     {{"Authorization", "{token}"}, {"X-Workspace-Id", "07"}, {"X-Device-Id", DEVICE}}, std::nullopt,
                     400, "Invalid workspace"},
        WrongRequest{"CommandMissingAMember", "POST", "/v1/command",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, R"({"instruction":"x"})", 400,
                     "Invalid request"},
        WrongRequest{"LocalFormatWithASixthMember", "POST", "/v1/local",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, LOCAL_WITH_A_SIXTH_FORMAT_MEMBER, 400,
                     "Invalid request"},
        WrongRequest{"UsageTotalsWithAFourthMember", "POST", "/me/stats",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, STATS_TOTALS_WITH_A_FOURTH_MEMBER, 400,
                     "Invalid usage report"},
        WrongRequest{"UsageDayWithATenthMember", "POST", "/me/stats",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, STATS_DAY_WITH_A_TENTH_MEMBER, 400,
                     "Invalid usage report"},
        WrongRequest{"UploadSentAsJson", "POST", "/v1/notes/sessions/ns-1/audio?chunk=0&channel=0&seconds=1.00",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, std::string("\x01\x00", 2), 415,
                     "Send the audio as application/octet-stream."},
        WrongRequest{"WriteContextWithoutFile", "POST", "/v1/notes",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, WRITE_WITHOUT_FILE, 400,
                     "Invalid request"},
        WrongRequest{"AskWithSevenEarlierQuestions", "POST", "/v1/notes/ask",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, ASK_OF_SEVEN, 400, "Invalid request"},
        WrongRequest{"AskWithAnUntrimmedQuestion", "POST", "/v1/notes/ask",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, ASK_UNTRIMMED, 400, "Invalid request"},
        WrongRequest{"ShareBlobShorterThanNonceAndTag", "POST", "/v1/shares",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}}, R"({"blob":"AAEC"})", 400,
                     "Invalid blob"},
        WrongRequest{"ShareBlobWithoutPadding", "POST", "/v1/shares",
                     {{"Authorization", "{token}"}, {"Content-Type", JSON}},
                     R"({"blob":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})", 400, "Invalid blob"},
        WrongRequest{"UnknownRoute", "GET", "/v1/nowhere", {{"Authorization", "{token}"}}, std::nullopt, 404,
                     "Not found"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens a real session first, so that the seconds are the only thing wrong with the uploads, then
// shows that a well-written value passes on the same path.
TEST_F(StandinRefusals, UploadSecondsNeedExactlyTwoDecimals) {
  const Headers json_headers = {{"Authorization", bearer()}, {"Content-Type", JSON}};
  auto opened = send("POST", "/v1/notes/sessions", json_headers,
                     R"({"keyterms":[],"kind":"meeting","language":"en","seconds":null})");
  // Without a session there is no id to read, so the test ends here instead of failing on the
  // parse.
  ASSERT_EQ(opened.status, 200);
  const std::string id = json::parse(opened.body).value()["id"].get<std::string>();
  const Headers audio = {{"Authorization", bearer()}, {"Content-Type", "application/octet-stream"}};
  // Chunk and channel stay the same for every upload; only the text appended after "seconds="
  // changes.
  const std::string path = "/v1/notes/sessions/" + id + "/audio?chunk=0&channel=0&seconds=";
  // In order: one decimal, three decimals, none, no digit before the point, and a comma in place
  // of the point.
  for (const char* seconds : {"1.5", "1.500", "1", ".50", "1,50"}) {
    auto answer = send("POST", path + seconds, audio, std::string("\x01\x00", 2));
    EXPECT_EQ(answer.status, 400) << seconds;
    EXPECT_EQ(json::parse(answer.body).value(), (json::Value{{"error", "Invalid seconds"}})) << seconds;
  }
  // The log is not cleared inside the loop, so the five wrong values add up to five entries. The
  // same count after the accepted "12.50" shows that a right upload adds none.
  EXPECT_EQ(standin->get("/__control/problems").size(), 5u);
  auto answer = send("POST", path + "12.50", audio, std::string("\x01\x00", 2));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(standin->get("/__control/problems").size(), 5u);
  standin->del("/__control/problems");
}

// Trimmed audio is never empty and never longer than its chunk, whose
// seconds are written to 10 ms.
TEST_F(StandinRefusals, UploadAudioFitsItsChunk) {
  const Headers json_headers = {{"Authorization", bearer()}, {"Content-Type", JSON}};
  auto opened = send("POST", "/v1/notes/sessions", json_headers,
                     R"({"keyterms":[],"kind":"meeting","language":"en","seconds":null})");
  ASSERT_EQ(opened.status, 200);
  const std::string id = json::parse(opened.body).value()["id"].get<std::string>();
  const Headers audio = {{"Authorization", bearer()}, {"Content-Type", "application/octet-stream"}};
  const std::string path = "/v1/notes/sessions/" + id + "/audio?chunk=0&channel=0&seconds=";
  // The last two rows sit on either side of the limit. At 16,000 samples a second, 1.00 s is
  // 16,000 samples, and rounding to 10 ms can hide up to 5 ms, or 80 samples. So 16,080 samples
  // still fit and 16,081 do not. The "0.00" row expects the complaint about the seconds, not about
  // the length of the audio.
  struct Case {
    const char* seconds;
    std::size_t samples;
    std::uint16_t status;
    const char* sentence;  // none: accepted
  } cases[] = {
      {"1.00", 0, 400, "The audio is empty."},
      {"0.00", 1, 400, "Invalid seconds"},
      {"1.00", 16'081, 400, "The audio is longer than its chunk."},
      {"1.00", 16'080, 200, nullptr},
  };
  // Counts the refusals so far, which is also the expected size of the uncleared log: 1, 2, 3, and
  // still 3 after the accepted row.
  std::size_t refused = 0;
  for (const auto& c : cases) {
    // A sample is two bytes, so 16,080 samples become 32,160 bytes, and 0 samples give a body that
    // is present but empty.
    auto answer = send("POST", path + c.seconds, audio, std::string(c.samples * 2, '\x01'));
    EXPECT_EQ(answer.status, c.status) << c.seconds << " " << c.samples;
    if (c.sentence) {
      ++refused;
      EXPECT_EQ(json::parse(answer.body).value(), (json::Value{{"error", c.sentence}}));
    }
    EXPECT_EQ(standin->get("/__control/problems").size(), refused);
  }
  standin->del("/__control/problems");
}

TEST_F(StandinRefusals, RightRequestsLeaveNoProblem) {
  const auto workspace = json::parse(send("POST", "/workspaces", {{"Authorization", bearer()}, {"Content-Type", JSON}},
                                          R"({"name":"Team"})")
                                         .body)
                             .value()["id"];
  // Written from the number, the id has no leading zero, which the workspace header would be
  // refused for.
  const std::string id = std::to_string(workspace.get<std::uint64_t>());
  EXPECT_EQ(send("GET", "/me", {{"Authorization", bearer()}, {"X-Workspace-Id", id}, {"X-Device-Id", DEVICE}}).status,
            200);
  EXPECT_EQ(send("POST", "/v1/command", {{"Authorization", bearer()}, {"Content-Type", JSON}}, COMMAND).status, 200);
  // Logout goes last because the calls before it need the same token. It carries neither a body
  // nor a content type, and that is accepted.
  EXPECT_EQ(send("POST", "/auth/logout", {{"Authorization", bearer()}}).status, 200);
  standin->expect_no_refusals();
}

// The routes whose endpoint tables fix their members, each with a body of
// exactly those members.
struct FixedMembers {
  const char* method;
  const char* target;  // "{session}" stands for an open notes session
  const char* body;
  // Kept per row because the routes differ: /me/stats answers "Invalid usage report" where the
  // others say "Invalid request".
  const char* sentence;  // the answer to a malformed body
  bool owner = false;    // sent by the service's owner
};

// Optional-looking values are written out as null or "", since leaving one out would make the body
// a member short. Rows with "{}" stand for routes that take an object without members. A row's
// "exact" body need not succeed, but it must not earn the row's sentence.
const FixedMembers FIXED_MEMBERS[] = {
    {"POST", "/auth/start", R"({"deviceId":"0123456789abcdef0123456789abcdef","email":"a@b.c"})", "Invalid request"},
    {"POST", "/auth/code", R"({"code":"123456","loginId":"L1"})", "Invalid request"},
    {"POST", "/auth/poll", R"({"loginId":"L1"})", "Invalid request"},
    {"POST", "/me/stats", R"({"days":{},"device":"d","full":true,"totals":{"dictations":0,"seconds":0,"words":0}})",
     "Invalid usage report"},
    {"POST", "/me/code", R"({"code":"SPRING"})", "Invalid request"},
    {"POST", "/me/accessibility", R"({"note":"","reason":"low vision"})", "Invalid request"},
    {"POST", "/billing/checkout", R"({"amount":5,"monthly":false})", "Invalid request"},
    {"POST", "/billing/monthly/skip", R"({"details":"","reason":""})", "Invalid request"},
    {"POST", "/admin/accessibility/revoke", R"({"userId":1})", "Invalid request", true},
    {"POST", "/v1/command", R"({"app":"Mail","instruction":"shorter","selection":null,"snippetTriggers":[],"turn":"t","vocabulary":[]})",
     "Invalid request"},
    {"POST", "/v1/local", R"({"command":false,"format":null,"seconds":2.5,"text":"hi"})", "Invalid request"},
    {"POST", "/v1/notes/sessions", R"({"keyterms":[],"kind":"meeting","language":"en","seconds":null})",
     "Invalid request"},
    {"POST", "/v1/notes/sessions/{session}/finish", "{}", "Invalid request"},
    {"POST", "/v1/notes",
     R"({"context":{"attendees":null,"date":"","event":null,"file":null,"me":"","typed":null,"vocabulary":[]},)"
     R"("kind":"meeting","permit":"p","template":{"id":"t","name":"T","prompt":""},"transcript":""})",
     "Invalid request"},
    {"POST", "/v1/notes/ask",
     R"({"context":{"me":"","vocabulary":[]},"history":[],"kind":"meeting","note":"","permit":null,)"
     R"("question":"Why?","transcript":"[00:00] Me: Hi"})",
     "Invalid request"},
    {"POST", "/v1/shares", R"({"blob":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="})", "Invalid request"},
    {"POST", "/v1/hosting/start", "{}", "Invalid request"},
    {"PUT", "/v1/meetings/7", R"({"meeting":{"id":7,"updated":5},"updatedAt":5})", "Invalid request"},
};

// One member more, or one fewer, than the route takes is refused as a
// malformed body and logged, and costs nothing; the exact set passes the
// shape checks (the route may still refuse it for what it asks).
TEST_F(StandinRefusals, BodiesCarryExactlyTheMembersTheirRouteTakes) {
  const Headers ada = {{"Authorization", bearer()}, {"Content-Type", JSON}};
  // Signed in after Ada, whose account balance() expects to find first.
  const std::string owner_token =
      standin->post("/__control/sessions", {{"email", "owner@example.org"}})["token"].get<std::string>();
  const Headers owner = {{"Authorization", "Bearer " + owner_token}, {"Content-Type", JSON}};
  // Hosting on, for the meeting upload, and a notes session to finish.
  ASSERT_EQ(send("POST", "/v1/hosting/start", ada, "{}").status, 200);
  const auto opened = send("POST", "/v1/notes/sessions", ada,
                           R"({"keyterms":[],"kind":"meeting","language":"en","seconds":null})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const std::string session = json::parse(opened.body).value()["id"].get<std::string>();
  // The loop expects exactly one log entry per wrong body, so the set-up requests must not have
  // left any.
  standin->expect_no_refusals();

  for (const auto& c : FIXED_MEMBERS) {
    std::string target = c.target;
    // 9 is the length of "{session}"; targets without the placeholder stay as they are.
    if (const auto at = target.find("{session}"); at != std::string::npos) target.replace(at, 9, session);
    const Headers& headers = c.owner ? owner : ada;
    const json::Value exact = json::parse(c.body).value();
    // The wrong bodies are sent before the exact one, because the exact one can change state, as
    // when it finishes the notes session.
    std::vector<std::pair<std::string, json::Value>> wrong;
    json::Value more = exact;
    // No row has a member called "extra", so this always adds one and never overwrites.
    more["extra"] = 1;
    wrong.emplace_back("one member more", more);
    // An empty object has no first member to erase, so the "{}" rows get only the variant with one
    // member more.
    if (!exact.empty()) {
      json::Value fewer = exact;
      // Drops one top-level member: for /auth/code, "code" goes and {"loginId":"L1"} remains.
      // Members of nested objects are not varied here; the format and usage rows of WrongRequests
      // cover some of those.
      fewer.erase(fewer.begin());
      wrong.emplace_back("one member fewer", fewer);
    }
    for (const auto& [what, body] : wrong) {
      SCOPED_TRACE(std::string(c.method) + " " + target + ", " + what);
      // Read anew for each wrong body, since the exact body of an earlier row may have been
      // charged for.
      const double before = balance();
      const auto answer = send(c.method, target, headers, json::compact(body));
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(json::parse(answer.body).value(), (json::Value{{"error", c.sentence}}));
      const auto problems = standin->get("/__control/problems");
      ASSERT_EQ(problems.size(), 1u) << problems.dump();
      EXPECT_EQ(problems[0]["request"], std::string(c.method) + " " + target);
      EXPECT_EQ(balance(), before);
      standin->del("/__control/problems");
    }
    SCOPED_TRACE(std::string(c.method) + " " + target + ", exactly its members");
    const auto answer = send(c.method, target, headers, c.body);
    // Only the malformed-body answer is ruled out, and the status is left open, because the route
    // may turn the request down on other grounds.
    EXPECT_NE(json::parse(answer.body).value(), (json::Value{{"error", c.sentence}})) << answer.status;
    standin->expect_no_refusals();
  }
}

// The streaming socket: opens with the token, sends `messages` (text unless
// they start with "bin:", which sends that many zero bytes) and answers the
// first text the stand-in sends back, or the upgrade's refusal.
std::string listen_exchange(const StandinProcess& standin, const std::string& token,
                            const std::vector<std::string>& messages) {
  namespace beast = boost::beast;
  // Never run: every socket call below is a blocking one.
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<beast::tcp_stream> ws(io);
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(standin.port())));
  // Has to be set before the handshake, as the decorator edits the upgrade request that carries
  // the token.
  ws.set_option(beast::websocket::stream_base::decorator(
      [token](beast::websocket::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
  beast::websocket::response_type response;
  beast::error_code ec;
  // This overload keeps the HTTP response, so a refused upgrade can be reported with its status,
  // for example "refused 401".
  ws.handshake(response, "127.0.0.1", "/v1/listen", ec);
  if (ec) return "refused " + std::to_string(response.result_int());
  for (const auto& m : messages) {
    // "bin:3" becomes a binary frame of three zero bytes. The temporary string lasts until the
    // blocking write has returned.
    if (m.starts_with("bin:")) {
      ws.binary(true);
      ws.write(boost::asio::buffer(std::string(std::stoul(m.substr(4)), '\0')));
    } else {
      // Text or binary mode sticks to the stream, so both branches set it before they write.
      ws.text(true);
      ws.write(boost::asio::buffer(m));
    }
  }
  beast::flat_buffer buffer;
  // Takes one message only and reports a failed read as "closed"; the writes above have no error
  // code and throw instead.
  ws.read(buffer, ec);
  if (ec) return "closed";
  return beast::buffers_to_string(buffer.data());
}

TEST_F(StandinRefusals, TheStreamingSocketRefusesWrongTokensFlushesAndFrames) {
  const std::string start = R"({"format":null,"keyterms":[],"language":"en","sampleRate":16000,"type":"start"})";
  // The three flush rows show that a flush is compared as text: reversed keys and added spaces are
  // refused although the JSON means the same, and so is a flush that leaves out the format given
  // at the start. The unknown token fails during the upgrade, so that row has no messages to send.
  struct Case {
    const char* name;
    std::string token;
    std::vector<std::string> messages;
    std::string answer;
  } cases[] = {
      {"token that is no session", "nobody", {}, "refused 401"},
      {"flush with its keys reversed", token, {start, R"({"type":"flush","format":null})"},
       R"({"message":"bad flush message: not {\"format\":null,\"type\":\"flush\"}","type":"error"})"},
      {"flush that is not compact", token, {start, R"({"format": null, "type": "flush"})"},
       R"({"message":"bad flush message: not {\"format\":null,\"type\":\"flush\"}","type":"error"})"},
      {"flush without the start's format", token, {start, R"({"type":"flush"})"},
       R"({"message":"bad flush message: not {\"format\":null,\"type\":\"flush\"}","type":"error"})"},
      {"audio frame of an odd length", token, {start, "bin:3"},
       R"({"message":"an audio frame of an odd number of bytes","type":"error"})"},
  };
  // Grows by one per row, as the log is cleared only at the end of the test.
  std::size_t expected_problems = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(listen_exchange(*standin, c.token, c.messages), c.answer) << c.name;
    ++expected_problems;
    // Polls because the answer on the socket may arrive before the problem can be read over the
    // control route. A miss ends the test, since later counts build on this one.
    ASSERT_TRUE(testing::eventually([&] { return standin->get("/__control/problems").size() == expected_problems; }))
        << c.name;
  }
  // The right order of things is no problem.
  EXPECT_EQ(listen_exchange(*standin, token, {start, "bin:4", R"({"format":null,"type":"flush"})"}),
            R"({"final":true,"flushed":true,"text":"","type":"transcript"})");
  // Four bytes make two whole samples and the flush is the exact compact text, so the count must
  // stay where the refused rows left it.
  EXPECT_EQ(standin->get("/__control/problems").size(), expected_problems);
  standin->del("/__control/problems");
}

}  // namespace
}  // namespace pelimo::cloud
