#pragma once
// A WebKitWebDriver process and the few W3C WebDriver calls the program's
// end-to-end tests use: a session that starts a given program binary with
// "--automation", navigation and scripts run in its pages.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"

namespace pelimo::testing {

struct HttpAnswer {
  long status = 0;  // 0 when the request did not complete
  std::string body;
};

HttpAnswer http_request(const std::string& method, const std::string& url, const std::string& body = "");

// The "value" member of a WebDriver answer (null when absent or not JSON).
json::Value webdriver_value(const HttpAnswer& answer);

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free port with HOME set to a new temporary
  // folder; the programs it starts inherit that HOME.
  WebDriver();
  // The same in an existing HOME, which is left in place at the end.
  explicit WebDriver(std::filesystem::path home);
  // Ends the driver and every process it started, then removes the folder.
  ~WebDriver();
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // True once the driver answers its status route.
  bool ready();

  // Starts `binary --automation` in a new session; answers the session's URL,
  // or an empty string (with a test failure) when it could not be made.
  std::string new_session(const std::string& binary);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path home_;
  bool owns_home_ = true;

  void start();
};

// Runs `script` in the session's current page; async scripts get the
// finishing callback as their last argument.
HttpAnswer execute(const std::string& session, const std::string& script, bool async = false);

}  // namespace pelimo::testing
