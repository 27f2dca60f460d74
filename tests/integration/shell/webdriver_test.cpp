// Drives the real program through WebKitWebDriver: a page of the program
// calls a command, gets its answer, a failure as a plain sentence, and an
// event sent to its window.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "util/json.h"

namespace pelimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Http {
  long status = 0;
  std::string body;
};

Http request(const std::string& method, const std::string& url, const std::string& body = "") {
  Http out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return out;
}

struct Driver {
  pid_t pid = -1;
  int port = free_port();
  fs::path home;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

  Driver() {
    char tmpl[] = "/tmp/pelimo-wd-XXXXXX";
    home = ::mkdtemp(tmpl);
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::setenv("HOME", home.c_str(), 1);
      std::string port_arg = "--port=" + std::to_string(port);
      ::execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Driver() {
    if (pid > 0) {
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
      int st;
      for (int i = 0; i < 300 && ::waitpid(pid, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &st, WNOHANG);
    }
    fs::remove_all(home);
  }
  bool ready() {
    for (int i = 0; i < 200; ++i) {
      if (request("GET", base() + "/status").status == 200) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

json::Value value_of(const Http& r) {
  auto v = json::parse(r.body);
  return v.ok() && v->contains("value") ? (*v)["value"] : json::Value();
}

TEST(WebDriver, APageOfTheProgramCallsACommandAndReceivesAnEvent) {
  Driver driver;
  ASSERT_TRUE(driver.ready()) << "WebKitWebDriver did not start";

  json::Value caps = {{"capabilities",
                       {{"alwaysMatch",
                         {{"webkitgtk:browserOptions", {{"binary", PELIMO_E2E_BIN}, {"args", {"--automation"}}}}}}}}};
  Http created = request("POST", driver.base() + "/session", caps.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string session = value_of(created)["sessionId"].get<std::string>();
  const std::string at = driver.base() + "/session/" + session;

  Http nav = request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump());
  ASSERT_EQ(nav.status, 200) << nav.body;

  const std::string script = R"JS(
    const done = arguments[arguments.length - 1];
    const api = window.__PELIMO__;
    const got = {};
    const finish = () => { if ('reply' in got && 'event' in got && 'failure' in got) done(got); };
    api.event.listen('e2e-pong', (e) => { got.event = e.payload; finish(); })
      .then(() => api.core.invoke('e2e_ping', { n: 7, s: 'hé' }))
      .then((r) => { got.reply = r; return api.core.invoke('e2e_fail', {}); })
      .then(() => { got.failure = 'resolved'; finish(); },
            (err) => { got.failure = { type: typeof err, text: err }; finish(); });
  )JS";
  Http ran = request("POST", at + "/execute/async", json::Value({{"script", script}, {"args", json::Value::array()}}).dump());
  ASSERT_EQ(ran.status, 200) << ran.body;
  json::Value got = value_of(ran);
  EXPECT_EQ(got["reply"], json::Value::parse(R"({"pong":{"n":7,"s":"hé"}})"));
  EXPECT_EQ(got["event"], json::Value::parse(R"({"n":7,"s":"hé"})"));
  EXPECT_EQ(got["failure"], json::Value::parse(R"({"type":"string","text":"Nothing to see here."})"));

  // A command of the program's own dispatcher answers too.
  const std::string state_script = R"JS(
    const done = arguments[arguments.length - 1];
    window.__PELIMO__.core.invoke('get_state', {}).then((s) => done({ version: s.version }), (e) => done({ error: e }));
  )JS";
  Http state = request("POST", at + "/execute/async",
                       json::Value({{"script", state_script}, {"args", json::Value::array()}}).dump());
  ASSERT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(value_of(state), json::Value::parse(R"({"version":"0.2.24"})"));

  request("DELETE", at);
}

std::string new_session(Driver& driver) {
  json::Value caps = {{"capabilities",
                       {{"alwaysMatch",
                         {{"webkitgtk:browserOptions", {{"binary", PELIMO_E2E_BIN}, {"args", {"--automation"}}}}}}}}};
  Http created = request("POST", driver.base() + "/session", caps.dump());
  EXPECT_EQ(created.status, 200) << created.body;
  if (created.status != 200) return "";
  return driver.base() + "/session/" + value_of(created)["sessionId"].get<std::string>();
}

json::Value run_script(const std::string& at, const std::string& script) {
  Http ran = request("POST", at + "/execute/sync", json::Value({{"script", script}, {"args", json::Value::array()}}).dump());
  EXPECT_EQ(ran.status, 200) << ran.body;
  return value_of(ran);
}

// True once no instance holds the configuration folder's lock.
bool instance_gone(const fs::path& home) {
  const fs::path lock = home / ".config/app.pelimo.desktop/pelimo.lock";
  for (int i = 0; i < 200; ++i) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(WebDriver, PageStorageSurvivesARestartUnderTheConfigurationFolder) {
  Driver driver;
  ASSERT_TRUE(driver.ready());
  std::string at = new_session(driver);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  run_script(at, "localStorage.setItem('kept', 'across restarts'); return true;");
  std::this_thread::sleep_for(1500ms);  // storage is written behind the page's back
  request("DELETE", at);
  ASSERT_TRUE(instance_gone(driver.home)) << "the program did not end with its session";
  EXPECT_TRUE(fs::exists(driver.home / ".config/app.pelimo.desktop/webkit"));

  at = new_session(driver);
  ASSERT_FALSE(at.empty());
  ASSERT_EQ(request("POST", at + "/url", json::Value({{"url", "pelimo://app/index.html"}}).dump()).status, 200);
  EXPECT_EQ(run_script(at, "return localStorage.getItem('kept');"), "across restarts");
  request("DELETE", at);
}

}  // namespace
}  // namespace pelimo
