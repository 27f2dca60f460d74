// The service client against the stand-in service over real HTTP on loopback.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <locale>
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/state.h"
#include "cloud/rest/account.h"
#include "cloud/rest/billing.h"
#include "cloud/rest/dictation.h"
#include "cloud/rest/notes_session.h"
#include "cloud/rest/request.h"
#include "cloud/rest/stats.h"
#include "cloud/rest/workspaces.h"
#include "fake_shell.h"
#include "platform/secret/libsecret_keychain.h"
#include "standin_process.h"
#include "support.h"

namespace pelimo::cloud {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::StandinProcess;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Keeps the order in which the headers arrived, and any repeats, which the check on header order
// needs.
Headers headers_of(const json::Value& recorded) {
  Headers out;
  for (const auto& h : recorded["headers"]) out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  return out;
}

// Compares names with their exact case and returns the first match; nullopt means the header was
// not sent, which differs from an empty value.
std::optional<std::string> header(const json::Value& recorded, std::string_view name) {
  for (const auto& [k, v] : headers_of(recorded))
    if (k == name) return v;
  return std::nullopt;
}

class RestAgainstStandin : public testing::KeychainTest {
 protected:
  // A plain static pointer, because the process has to outlive the single fixtures;
  // TearDownTestSuite ends it.
  static void SetUpTestSuite() { standin = new StandinProcess(PELIMO_STANDIN); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  void SetUp() override {
    // The base's set-up runs first here and its tear-down last below, so what it prepares spans
    // everything the fixture does.
    KeychainTest::SetUp();
    // Drops the rules and recorded requests of the test before, so that last_request() and the
    // exact counts see only this one.
    standin->reset();
    client = make_client();
  }

  std::shared_ptr<HttpClient> make_client(std::optional<std::string> zone = "Europe/Berlin",
                                          std::chrono::milliseconds timeout = 20s, std::string origin = {}) const {
    HttpClient::Options o;
    o.api_origin = origin.empty() ? standin->origin() : origin;
    o.rest_timeout = timeout;
    // The zone is captured by value, because the client keeps this function after make_client has
    // returned.
    o.time_zone = [zone] { return zone; };
    return std::make_shared<HttpClient>(std::move(o));
  }
  // Every service path answers 200 with an empty object.
  void answer_everything() const { standin->rule({{"path", "/"}, {"prefix", true}, {"json", json::Value::object()}}); }
  // Needs at least one recorded request, so callers make sure first that theirs was answered.
  json::Value last_request() const { return standin->requests().back(); }
  // Shared state over a fresh configuration folder, with one dictation counted on 2025-03-06.
  std::unique_ptr<app::AppState> state_in(const std::string& name) {
    // The name is the same in every run, so leftovers of an interrupted one are removed first. A
    // non-empty `folder` also tells TearDown that there is something to delete.
    folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    settings::Usage usage;
    (void)usage.record("2025-03-06", "other", 3, 1.5, 9, false);
    // The state gets the fixture's client, so its calls meet the same rules and end up in the same
    // record.
    return std::make_unique<app::AppState>(settings::Store(folder), settings::Settings{}, usage, settings::History{},
                                           client);
  }
  void TearDown() override {
    // The client sent nothing the service would refuse for its shape.
    standin->expect_no_refusals();
    if (!folder.empty()) std::filesystem::remove_all(folder);
    KeychainTest::TearDown();
  }

  static inline StandinProcess* standin = nullptr;
  std::shared_ptr<HttpClient> client;
  std::filesystem::path folder;
};

TEST_F(RestAgainstStandin, HeadersByWorkspaceAndPath) {
  answer_everything();
  keychain->seed("Pelimo", "session", "tok");
  keychain->seed("Pelimo", "device", "dev1");
  // The paths sit on both sides of each rule: "/me/stats" is not "/me", and "/v1" lacks the slash
  // that "/v1/" asks for.
  const char* paths[] = {"/me", "/v1/command", "/me/stats", "/me/code", "/v1", "/workspaces/7/state", "/auth/poll"};
  // 0 stands for no workspace, so no header may name it.
  for (std::uint64_t workspace : {0u, 42u}) {
    WORKSPACE.store(workspace);
    for (const char* path : paths) {
      for (bool with_body : {false, true}) {
        std::optional<json::Value> body;
        if (with_body) body = json::Value{{"a", 1}};
        ASSERT_TRUE(run(request(*client, Method::Post, path, body)).ok()) << path;
        const auto sent = last_request();
        const std::string p = path;
        const bool me = p == "/me";
        // With workspace 42, "/me" and "/v1/command" carry the header, while "/v1", "/me/stats"
        // and "/workspaces/7/state" don't.
        const bool carries_workspace = workspace != 0 && (me || p.starts_with("/v1/"));
        SCOPED_TRACE(p + " workspace " + std::to_string(workspace) + (with_body ? " with body" : ""));
        EXPECT_EQ(header(sent, "Authorization"), "Bearer tok");
        EXPECT_EQ(header(sent, "X-Workspace-Id"), carries_workspace ? std::optional<std::string>("42") : std::nullopt);
        EXPECT_EQ(header(sent, "X-Device-Id"), me ? std::optional<std::string>("dev1") : std::nullopt);
        EXPECT_EQ(header(sent, "X-Time-Zone"), "Europe/Berlin");
        EXPECT_EQ(header(sent, "Content-Type"), with_body ? std::optional<std::string>("application/json") : std::nullopt);
        // Ours go out in a fixed order.
        std::vector<std::string> ours;
        // Leaves out what the HTTP library adds by itself, such as Host, so only the order of the
        // program's own headers is compared.
        for (const auto& [k, v] : headers_of(sent))
          if (k == "Authorization" || k.starts_with("X-") || k == "Content-Type") ours.push_back(k);
        std::vector<std::string> expected = {"Authorization"};
        if (carries_workspace) expected.push_back("X-Workspace-Id");
        if (me) expected.push_back("X-Device-Id");
        expected.push_back("X-Time-Zone");
        if (with_body) expected.push_back("Content-Type");
        EXPECT_EQ(ours, expected);
      }
    }
  }
}

TEST_F(RestAgainstStandin, WithoutSessionOrTimeZoneThoseHeadersAreLeftOut) {
  answer_everything();
  // No session is seeded either, so both optional values are missing at once.
  auto no_zone = make_client(std::nullopt);
  ASSERT_TRUE(run(request(*no_zone, Method::Get, "/v1/command")).ok());
  const auto sent = last_request();
  EXPECT_EQ(header(sent, "Authorization"), std::nullopt);
  EXPECT_EQ(header(sent, "X-Time-Zone"), std::nullopt);
}

TEST_F(RestAgainstStandin, AHeaderValueThatWouldSplitTheRequestIsNotSent) {
  answer_everything();
  // Written out as it stands, the line break would end the Authorization header and start a second
  // one, X-Injected.
  keychain->seed("Pelimo", "session", "tok\r\nX-Injected: 1");
  auto answer = run(request(*client, Method::Get, "/v1/command"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
  // The request has to fail before anything goes out, though the user reads the same sentence as
  // for a lost connection.
  EXPECT_TRUE(standin->requests().empty());
}

TEST_F(RestAgainstStandin, ManyRequestsAtOnceShareTheClient) {
  // One after another the 16 answers would take 8 s; the bound leaves room
  // for a busy machine between that and the half second they take at once.
  standin->rule({{"path", "/v1/slow"}, {"delay_ms", 500}, {"json", {{"ok", true}}}});
  // Everything runs on this one thread inside io.run(), so the handlers can count in `answered`
  // without a lock.
  boost::asio::io_context io;
  int answered = 0;
  for (int i = 0; i < 16; ++i) {
    // A call that fails is simply not counted and shows up as a total below 16.
    boost::asio::co_spawn(io, api(*client, "GET", "/v1/slow"), [&](std::exception_ptr, Result<json::Value> r) {
      if (r.ok() && (*r)["ok"] == true) ++answered;
    });
  }
  // The coroutines don't start before io.run(), so the time taken here covers all of the requests.
  const auto began = std::chrono::steady_clock::now();
  io.run();
  EXPECT_EQ(answered, 16);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
}

// A success with an empty or non-JSON body keeps its status and gives null. A 401 has a sentence
// of its own, whatever text the service sent. In the other failures an "error" text is used as it
// is, even when empty, and a number there, an empty object or an HTML page gives the general
// sentence.
TEST_F(RestAgainstStandin, StatusTable) {
  struct Case {
    json::Value rule;
    std::optional<std::uint16_t> status;  // none: fails
    json::Value value;                    // the answer, or the failure's sentence
  } cases[] = {
      {{{"status", 204}}, 204, nullptr},
      {{{"status", 200}, {"body", ""}}, 200, nullptr},
      {{{"status", 200}, {"body", "plain words"}}, 200, nullptr},
      {{{"status", 202}, {"json", {{"a", 1}}}}, 202, {{"a", 1}}},
      {{{"status", 401}, {"json", {{"error", "token expired"}}}}, std::nullopt, "Please sign in to Pelimo again."},
      {{{"status", 400}, {"json", {{"error", ""}}}}, std::nullopt, ""},
      {{{"status", 500}, {"json", {{"error", 5}}}}, std::nullopt, "Something went wrong. Try again."},
      {{{"status", 500}, {"json", json::Value::object()}}, std::nullopt, "Something went wrong. Try again."},
      {{{"status", 500}, {"body", "<html><body>Oops</body></html>"}, {"content_type", "text/html"}},
       std::nullopt, "Something went wrong. Try again."},
      {{{"status", 503}, {"json", {"x"}}}, std::nullopt, "x"},
  };
  for (auto& c : cases) {
    json::Value rule = c.rule;
    rule["path"] = "/v1/x";
    // Each rule answers one request and is then used up, so it can't answer for the next case on
    // the same path.
    rule["times"] = 1;
    standin->rule(rule);
    auto answer = run(request(*client, Method::Get, "/v1/x"));
    SCOPED_TRACE(json::compact(c.rule));
    // Stops here on a mismatch, because the lines below read either the answer or the error, and
    // only one of them exists.
    ASSERT_EQ(answer.ok(), c.status.has_value());
    if (c.status) {
      EXPECT_EQ(answer->status, *c.status);
      EXPECT_EQ(answer->value, c.value);
    } else {
      EXPECT_EQ(answer.error().sentence(), c.value.get<std::string>());
    }
  }
}

TEST_F(RestAgainstStandin, NoAnswerBeforeTheHeadersIsUnreachable) {
  // Nothing listens on this port, so the connection is refused before any request is sent.
  auto closed = make_client("UTC", 20s, "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  auto refused = run(request(*closed, Method::Get, "/me"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
  // The sentence is for the user; the technical reason is kept beside it in causes().
  EXPECT_FALSE(refused.error().causes().empty());

  // Here the connection is made, but it ends without an answer.
  standin->rule({{"path", "/v1/drop"}, {"drop", true}});
  auto dropped = run(request(*client, Method::Get, "/v1/drop"));
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().sentence(), "Couldn't reach Pelimo. Check your connection.");

  // The client gives up after 500 ms, long before the answer that is due after 3000.
  auto quick = make_client("UTC", 500ms);
  standin->rule({{"path", "/v1/slow"}, {"delay_ms", 3000}, {"json", {{"late", true}}}});
  auto slow = run(request(*quick, Method::Get, "/v1/slow"));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().sentence(), "Couldn't reach Pelimo. Check your connection.");
}

TEST_F(RestAgainstStandin, ABodyThatStallsAfterTheHeadersGivesTheStatusAndNull) {
  // The headers with status 201 arrive at once and the body then stalls for 5000 ms, so the limit
  // of 700 ms is hit in the middle of the body. The status is known by then, so the call succeeds
  // with a null value.
  auto quick = make_client("UTC", 700ms);
  standin->rule({{"path", "/v1/stall"}, {"status", 201}, {"json", {{"a", 1}}}, {"stall_ms", 5000}});
  const auto began = std::chrono::steady_clock::now();
  auto answer = run(request(*quick, Method::Get, "/v1/stall"));
  ASSERT_TRUE(answer.ok()) << answer.error().chain();
  EXPECT_EQ(answer->status, 201);
  EXPECT_TRUE(answer->value.is_null());
  // Less than the stall of 5 s, which shows that the client did not sit it out; the rest is room
  // for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  // The production time-out stays 20 s.
  EXPECT_EQ(default_options().rest_timeout, 20s);
}

TEST_F(RestAgainstStandin, ApiMethodWords) {
  answer_everything();
  for (const char* word : {"GET", "PUT", "POST", "DELETE"}) {
    ASSERT_TRUE(run(api(*client, word, "/v1/m")).ok()) << word;
    EXPECT_EQ(last_request()["method"], word);
    // A body does not turn the request into another method.
    ASSERT_TRUE(run(api(*client, word, "/v1/m", json::Value{{"a", 1}})).ok()) << word;
    EXPECT_EQ(last_request()["method"], word);
    // GET and DELETE carry their body too, written without spaces.
    EXPECT_EQ(last_request()["body"], R"({"a":1})") << word;
  }
  // Taken before the refused words, to show afterwards that none of them reached the service.
  const auto before = standin->requests().size();
  // The match is exact: lower case, a blank on either side and an empty word are refused, and so
  // is PATCH.
  for (const char* word : {"get", "PATCH", " GET", "GET ", ""}) {
    auto refused = run(api(*client, word, "/v1/m"));
    ASSERT_FALSE(refused.ok()) << word;
    EXPECT_EQ(refused.error().sentence(), "Invalid request");
  }
  EXPECT_EQ(standin->requests().size(), before);
}

// The expected bodies show the rules of the wire format: keys in alphabetical order, no spaces,
// and absent values as null. start_login trims the address, while submit_code and redeem_code pass
// their text on with its blanks. A whole number of seconds is still written as a decimal, so 2
// becomes 2.0.
TEST_F(RestAgainstStandin, RequestBodiesByteForByte) {
  answer_everything();
  keychain->seed("Pelimo", "session", "tok");
  keychain->seed("Pelimo", "device", "dev1");
  // add_credit takes a shell to open pages with; the fake one keeps the test from reaching the
  // desktop.
  testing::FakeShell shell;
  FormatContext context{"full", "Slack", {"Ada", "Zoe"}, {"sig"}, ""};
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"start login", [&] { (void)run(start_login(*client, " \tNew@Mail.io\n")); }, "POST", "/auth/start",
       R"({"deviceId":"dev1","email":"New@Mail.io"})"},
      {"submit code", [&] { (void)run(submit_code(*client, "L1", " 123456")); }, "POST", "/auth/code",
       R"({"code":" 123456","loginId":"L1"})"},
      {"poll", [&] { (void)run(poll_login(*client, "L1")); }, "POST", "/auth/poll", R"({"loginId":"L1"})"},
      {"add credit", [&] { (void)run(add_credit(*client, shell, 25, true)); }, "POST", "/billing/checkout",
       R"({"amount":25,"monthly":true})"},
      {"resume", [&] { (void)run(change_monthly(*client, "resume", "", "")); }, "POST", "/billing/monthly/resume",
       R"({"details":"","reason":""})"},
      {"redeem", [&] { (void)run(redeem_code(*client, " X1 ")); }, "POST", "/me/code", R"({"code":" X1 "})"},
      {"join", [&] { (void)run(join_accessibility(*client, "low vision", "")); }, "POST", "/me/accessibility",
       R"({"note":"","reason":"low vision"})"},
      {"revoke", [&] { (void)run(revoke_accessibility(*client, -5)); }, "POST", "/admin/accessibility/revoke",
       R"({"userId":-5})"},
      {"overview", [&] { (void)run(owner_overview(*client)); }, "GET", "/admin/overview", ""},
      {"promo text", [&] { (void)run(create_promo(*client, "SPRING")); }, "POST", "/admin/promos", R"("SPRING")"},
      {"promo object",
       [&] {
         (void)run(create_promo(*client, json::parse(R"({"newAccountsOnly":false,"code":"A","maxUses":2,"amount":5,"expiresAt":null})").value()));
       },
       "POST", "/admin/promos", R"({"amount":5,"code":"A","expiresAt":null,"maxUses":2,"newAccountsOnly":false})"},
      {"workspace", [&] { (void)run(workspace_request(*client, "POST", "/workspaces/7/notes?q=a&offset=20", json::parse(R"({"title":"t","body":"b"})").value())); },
       "POST", "/workspaces/7/notes?q=a&offset=20", R"({"body":"b","title":"t"})"},
      {"command", [&] { (void)run(command(*client, "t1", "fix it", std::nullopt, "Mail", {"Ada"}, {"sig"})); }, "POST",
       "/v1/command",
       R"({"app":"Mail","instruction":"fix it","selection":null,"snippetTriggers":["sig"],"turn":"t1","vocabulary":["Ada"]})"},
      {"local", [&] { (void)run(format_local(*client, "hi there", 1.5, context, false)); }, "POST", "/v1/local",
       R"({"command":false,"format":{"app":"Slack","level":"full","snippetTriggers":["sig"],"translateTo":"","vocabulary":["Ada","Zoe"]},"seconds":1.5,"text":"hi there"})"},
      {"local command", [&] { (void)run(format_local(*client, "", 2, std::nullopt, true)); }, "POST", "/v1/local",
       R"({"command":true,"format":null,"seconds":2.0,"text":""})"},
      {"notes start", [&] { (void)run(notes_start(*client, 0, "meeting", "en", {"Ada"}, std::nullopt)); }, "POST",
       "/v1/notes/sessions", R"({"keyterms":["Ada"],"kind":"meeting","language":"en","seconds":null})"},
      {"notes finish", [&] { (void)run(notes_finish(*client, 0, "s1")); }, "POST", "/v1/notes/sessions/s1/finish",
       "{}"},
      {"logout", [&] { run(logout(*client)); }, "POST", "/auth/logout", ""},  // last: it forgets the session
  };
  for (const auto& c : cases) {
    c.call();
    const auto sent = last_request();
    EXPECT_EQ(sent["method"], c.method) << c.name;
    EXPECT_EQ(sent["target"], c.target) << c.name;
    // Compared as text and not as parsed JSON, so a change in key order, spacing or number format
    // fails too.
    EXPECT_EQ(sent["body"], c.body) << c.name;
  }
}

// The German locale writes decimals with a comma; the wire must not change.
bool use_german_locale() {
  // Uses the system's own German locale where it is installed; the rest builds one in the
  // temporary folder.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
  const auto dir = std::filesystem::temp_directory_path() / "pelimo-locales";
  std::filesystem::create_directories(dir);
  const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  // localedef can report failure for mere warnings and still write the locale, so the attempt
  // counts as failed only if the folder is missing as well.
  if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8")) return false;
  // The C library looks for locales in LOCPATH, so it must be set before the second setlocale.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(RestAgainstStandin, NotesUploadIsTheSameUnderEveryLocale) {
  answer_everything();
  keychain->seed("Pelimo", "session", "tok");
  // As 16-bit little-endian samples, 1 is the bytes 01 00 and -2 (0xFFFE) is fe ff, hence
  // "0100feff" below.
  const std::int16_t samples[] = {1, -2};
  // Run once under each locale with the same expected text, so any influence of the locale shows
  // as a difference.
  auto upload_and_check = [&](const char* where) {
    // The session id holds a blank and a slash, which have to be escaped as %20 and %2F or the
    // slash would split the path. The seconds always get two decimals: 12.5 becomes "12.50".
    auto lines = run(notes_upload(*client, 42, "s 1/x", samples, 3, 1, 12.5));
    ASSERT_TRUE(lines.ok()) << where;
    auto sent = last_request();
    EXPECT_EQ(sent["target"], "/v1/notes/sessions/s%201%2Fx/audio?chunk=3&channel=1&seconds=12.50") << where;
    EXPECT_EQ(sent["body_hex"], "0100feff") << where;
    EXPECT_EQ(header(sent, "Content-Type"), "application/octet-stream") << where;
    EXPECT_EQ(header(sent, "X-Workspace-Id"), "42") << where;
    // The upload carries no time zone, although the fixture's client knows one.
    EXPECT_EQ(header(sent, "X-Time-Zone"), std::nullopt) << where;

    (void)run(notes_start(*client, 0, "thinking", "de", {}, 59.37));
    sent = last_request();
    EXPECT_EQ(sent["body"], R"({"keyterms":[],"kind":"thinking","language":"de","seconds":59.37})") << where;
    // These notes start with workspace 0, so the 42 of the upload just before must not carry over.
    EXPECT_EQ(header(sent, "X-Workspace-Id"), std::nullopt) << where;
  };
  upload_and_check("C locale");

  ASSERT_TRUE(use_german_locale()) << "the de_DE.UTF-8 locale could not be made";
  // Sets the C++ locale as well, since streams follow it and not setlocale alone.
  std::locale::global(std::locale("de_DE.UTF-8"));
  std::ostringstream probe;
  probe.imbue(std::locale());
  probe << 12.5;
  EXPECT_EQ(probe.str(), "12,5");  // the locale is really in force
  upload_and_check("German locale");
  // Both locales belong to the whole process, so they are put back for the tests that follow.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}

// Reads every file below `folder` and tells whether any holds `text`.
bool any_file_holds(const std::filesystem::path& folder, const std::string& text) {
  // Goes into subfolders as well and compares raw bytes, so the text is found in whatever format a
  // file has.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    if (all.str().find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(RestAgainstStandin, SignInByCodeStoresTheSessionInTheKeychainOnly) {
  // Inside the desktop test session the real Secret Service holds the items.
  std::shared_ptr<platform::Keychain> real;
  // Without a session bus the fixture's own keychain stays in place, and the test runs the same
  // steps against that.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    real = std::make_shared<platform::LibsecretKeychain>();
    settings::install_keychain(real);
    (void)settings::set_key("session", "");
  }
  auto state = state_in("pelimo-cloud-signin");

  auto login = run(start_login(*client, "  Someone@Example.org "));
  ASSERT_TRUE(login.ok()) << login.error().chain();
  const auto pending = standin->get("/__control/logins");
  ASSERT_EQ(pending.size(), 1u);
  // The client only trims the blanks and sends the capitals, as the table of request bodies shows;
  // the lower case is the service's doing.
  EXPECT_EQ(pending[0]["email"], "someone@example.org");
  // Before the code is entered, a poll succeeds with null, which means "not yet" and is no error.
  EXPECT_EQ(run(poll_login(*client, *login)).value(), json::Value(nullptr));
  ASSERT_TRUE(run(submit_code(*client, *login, pending[0]["code"].get<std::string>())).ok());
  auto polled = run(poll_login(*client, *login));
  ASSERT_TRUE(polled.ok()) << polled.error().chain();
  // The answer tells only about the trial; the session token goes to the keychain and is not
  // handed to the caller.
  EXPECT_EQ(*polled, (json::Value{{"trial", true}}));

  const auto token = settings::get_key("session");
  ASSERT_TRUE(token);
  EXPECT_EQ(keys_status(), (json::Value{{"session", true}}));
  auto me = run(account(*state));
  ASSERT_TRUE(me.ok()) << me.error().chain();
  EXPECT_EQ((*me)["email"], "someone@example.org");
  EXPECT_TRUE(std::filesystem::exists(folder / "usage.json"));  // the report went out first
  // The folder has been written to by now, so this search has real files to look through.
  EXPECT_FALSE(any_file_holds(folder, *token));

  run(logout(*client));
  EXPECT_EQ(settings::get_key("session"), std::nullopt);
  auto after = run(account(*state));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().sentence(), "Please sign in to Pelimo again.");
  // The one refusal: the account read with a session that had ended.
  const auto problems = standin->get("/__control/problems");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0]["request"], "GET /me");
  // Clears the expected refusal, or TearDown would fail the test because of it.
  standin->del("/__control/problems");
}

TEST_F(RestAgainstStandin, SignInByLinkFinishesThePoll) {
  auto login = run(start_login(*client, "link@example.org"));
  ASSERT_TRUE(login.ok());
  EXPECT_EQ(run(poll_login(*client, *login)).value(), json::Value(nullptr));
  const std::string link = standin->get("/__control/logins")[0]["link"];
  standin->get(link.substr(standin->origin().size()));  // the user opens the link
  auto polled = run(poll_login(*client, *login));
  ASSERT_TRUE(polled.ok()) << polled.error().chain();
  EXPECT_TRUE(stored("session"));
  // Success uses the attempt up, so a second poll fails instead of giving out the session again.
  auto again = run(poll_login(*client, *login));  // the attempt is used up
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().sentence(), "That sign-in has expired. Start again.");
}

TEST_F(RestAgainstStandin, LogoutWorksWithTheServiceDown) {
  keychain->seed("Pelimo", "session", "tok");
  keychain->seed("Pelimo", "workspace", "7");
  // The chosen workspace lives both in the keychain and in this process-wide value, and logout has
  // to clear the two.
  WORKSPACE.store(7);
  // The service can't be told about the logout, yet everything kept on this computer must still
  // go.
  auto down = make_client("UTC", 20s, "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  run(logout(*down));
  EXPECT_EQ(stored("session"), std::nullopt);
  EXPECT_EQ(stored("workspace"), std::nullopt);
  EXPECT_EQ(WORKSPACE.load(), 0u);
  EXPECT_EQ(keys_status(), (json::Value{{"session", false}}));
}

TEST_F(RestAgainstStandin, AFailedFullUsageReportIsSentWholeNextTime) {
  // The control path makes a real session for the account without going through the sign-in, so
  // the service accepts the token.
  keychain->seed("Pelimo", "session", standin->post("/__control/sessions", {{"email", "u@x.io"}})["token"]);
  keychain->seed("Pelimo", "device", "dev1");
  auto state = state_in("pelimo-cloud-stats");

  standin->rule({{"path", "/me/stats"}, {"status", 500}, {"json", {{"error", "down"}}}, {"times", 1}});
  run(report_stats(*state));
  // After a failure the day stays marked as unsent and the full report as not yet made, so the
  // next attempt sends everything again.
  EXPECT_EQ(state->usage.get().unsent, std::set<std::string>{"2025-03-06"});
  EXPECT_FALSE(state->usage.get().reported);
  run(report_stats(*state));
  EXPECT_TRUE(state->usage.get().reported);

  const auto sent = standin->requests();
  ASSERT_EQ(sent.size(), 2u);
  // The one dictation from state_in: 3 words of kind "other" in 1.5 seconds. Both attempts must
  // send exactly this text.
  const char* expected =
      R"({"days":{"2025-03-06":{"commands":0,"dictations":1,"early":0,"kinds":{"other":3},"meeting_seconds":0.0,)"
      R"("night":0,"seconds":1.5,"thinking_seconds":0.0,"words":3}},"device":"dev1","full":true,)"
      R"("totals":{"dictations":1,"seconds":1.5,"words":3}})";
  EXPECT_EQ(sent[0]["body"], expected);
  EXPECT_EQ(sent[1]["body"], expected);
  EXPECT_EQ(standin->get("/__control/accounts")[0]["stats"]["full"], true);
}

TEST_F(RestAgainstStandin, SwitchingToAWorkspaceChangesWhatTheServiceBills) {
  keychain->seed("Pelimo", "session", standin->post("/__control/sessions", {{"email", "boss@x.io"}})["token"]);
  auto state = state_in("pelimo-cloud-workspace");

  auto created = run(workspace_request(*client, "POST", "/workspaces", json::Value{{"name", "Acme"}}));
  ASSERT_TRUE(created.ok()) << created.error().chain();
  const auto id = (*created)["id"].get<std::uint64_t>();

  // One above the id just created, so it is a workspace this account doesn't belong to.
  auto missing = run(workspace_select(*state, id + 1, [] { return json::Value(nullptr); }));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().sentence(), "You're not a member of that workspace.");
  // A refused switch leaves the former choice in place, here none.
  EXPECT_EQ(WORKSPACE.load(), 0u);

  ASSERT_TRUE(run(workspace_select(*state, id, [] { return json::Value(nullptr); })).ok());
  EXPECT_EQ(WORKSPACE.load(), id);
  // The choice is kept in the keychain as decimal text, next to the value in memory.
  EXPECT_EQ(stored("workspace"), std::to_string(id));
  // The switch must not leave the state marked as busy.
  EXPECT_FALSE(state->busy.load());
  // The request names no workspace itself; the header added for "/me" makes the service answer for
  // "Acme".
  auto me = run(api(*client, "GET", "/me"));
  ASSERT_TRUE(me.ok());
  EXPECT_EQ((*me)["workspace"]["name"], "Acme");
}

// The notes subsystem's calls go through `cloud::api`; the stand-in keeps what they store.
TEST_F(RestAgainstStandin, SharesHostingAndMeetingsRoundTrip) {
  keychain->seed("Pelimo", "session", standin->post("/__control/sessions", {{"email", "n@x.io"}})["token"]);
  // Every call goes through the same client and session; the results are taken as they come, since
  // some of them are meant to fail.
  auto call = [&](const char* method, const std::string& path, std::optional<json::Value> body = std::nullopt) {
    return run(api(*client, method, path, std::move(body)));
  };
  // A nonce and a tag around no ciphertext: the shortest blob there is.
  auto share = call("POST", "/v1/shares", json::Value{{"blob", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="}});
  ASSERT_TRUE(share.ok());
  const std::string id = (*share)["id"];
  EXPECT_TRUE(call("DELETE", "/v1/shares/" + path_segment(id)).ok());
  // The share went with the first call, so deleting it again has to fail.
  EXPECT_FALSE(call("DELETE", "/v1/shares/" + path_segment(id)).ok());

  EXPECT_EQ((*call("GET", "/v1/hosting"))["status"], "none");
  // Meetings are refused until hosting has been started.
  EXPECT_FALSE(call("GET", "/v1/meetings").ok());
  EXPECT_EQ((*call("POST", "/v1/hosting/start", json::Value::object()))["status"], "active");
  json::Value note = {{"id", 1700000000000}, {"kind", "meeting"}, {"title", "Standup"}, {"updated", 5}};
  ASSERT_TRUE(call("PUT", "/v1/meetings/1700000000000", json::Value{{"meeting", note}, {"updatedAt", 5}}).ok());
  // The list gives only the id, the time of the update and the deleted mark; the note itself comes
  // from the single read below.
  EXPECT_EQ((*call("GET", "/v1/meetings"))["meetings"],
            json::parse(R"([{"deleted":false,"id":1700000000000,"updatedAt":5}])").value());
  EXPECT_EQ((*call("GET", "/v1/meetings/1700000000000"))["meeting"], note);
  ASSERT_TRUE(call("DELETE", "/v1/meetings/1700000000000").ok());
  // Deleting keeps the entry in the list and marks it, so a reader of the list can tell a deleted
  // meeting from one that never existed.
  EXPECT_EQ((*call("GET", "/v1/meetings"))["meetings"][0]["deleted"], true);
  EXPECT_EQ((*call("POST", "/v1/hosting/cancel", json::Value::object()))["status"], "ended");
}

}  // namespace
}  // namespace pelimo::cloud
