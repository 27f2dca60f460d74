/*
 * Runs WebKitWebDriver as a child process and talks to it over HTTP with JSON bodies. The
 * constructors pick a port and fork the driver without waiting for it, so a caller polls ready()
 * before new_session(). The session URL that new_session() returns is what execute() builds its
 * script routes on. The destructor stops the child's whole process group first and only then
 * deletes the home folder, if this object made it.
 */
#include "webdriver.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace pelimo::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that the driver can bind the same number itself.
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

}  // namespace

HttpAnswer http_request(const std::string& method, const std::string& url, const std::string& body) {
  HttpAnswer out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 90L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // curl keeps only the pointer given here, so body has to outlive curl_easy_perform, which a
  // parameter of this function does.
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  // The unary plus turns the lambda into a plain function pointer; curl_easy_setopt is variadic
  // and would otherwise receive the closure object.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  // On a transport error or timeout the status stays 0, which ready() counts as "not yet".
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return out;
}

json::Value webdriver_value(const HttpAnswer& answer) {
  auto v = json::parse(answer.body);
  return v.ok() && v->is_object() && v->contains("value") ? (*v)["value"] : json::Value();
}

WebDriver::WebDriver() : port_(free_port()) {
  char tmpl[] = "/tmp/pelimo-wd-XXXXXX";
  home_ = ::mkdtemp(tmpl);
  start();
}

WebDriver::WebDriver(fs::path home) : port_(free_port()), home_(std::move(home)), owns_home_(false) { start(); }

void WebDriver::start() {
  pid_ = ::fork();
  // HOME is set in the child only, so the test's own environment stays as it was.
  if (pid_ == 0) {
    // A group of its own, so the programs it starts end with it.
    ::setpgid(0, 0);
    ::setenv("HOME", home_.c_str(), 1);
    std::string port_arg = "--port=" + std::to_string(port_);
    ::execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", port_arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

WebDriver::~WebDriver() {
  // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    int st;
    // Allows about 3 seconds (300 waits of 10 ms) for a normal exit before the group is killed
    // outright.
    for (int i = 0; i < 300 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &st, WNOHANG);
  }
  std::error_code ec;
  if (owns_home_) fs::remove_all(home_, ec);
}

bool WebDriver::ready() {
  // 200 tries with 50 ms pauses give the driver at least 10 seconds to start listening.
  for (int i = 0; i < 200; ++i) {
    if (http_request("GET", base() + "/status").status == 200) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string WebDriver::new_session(const std::string& binary) {
  json::Value caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
  HttpAnswer created = http_request("POST", base() + "/session", caps.dump());
  EXPECT_EQ(created.status, 200) << created.body;
  // EXPECT_EQ does not stop the function, and an error answer has no session id to read.
  if (created.status != 200) return "";
  return base() + "/session/" + webdriver_value(created)["sessionId"].get<std::string>();
}

HttpAnswer execute(const std::string& session, const std::string& script, bool async) {
  const json::Value body = {{"script", script}, {"args", json::Value::array()}};
  return http_request("POST", session + (async ? "/execute/async" : "/execute/sync"), body.dump());
}

}  // namespace pelimo::testing
