#pragma once
// Starts the stand-in service for one test, talks to its control routes and,
// when it ends, fails the test if the stand-in refused a request.
#include <memory>
#include <string>

#include "util/json.h"

namespace pelimo::testing {

class StandinProcess {
 public:
  // Starts `program --port <port>` and reads the port it took from its first
  // line; 0 takes a free one.
  explicit StandinProcess(const std::string& program, unsigned short port = 0);
  // On the port of the build's service address, where a whole program looks
  // for its service. Tests of several binaries may want that port at once, so
  // this waits (at most 3 minutes) for a lock held until the stand-in ends.
  static std::unique_ptr<StandinProcess> on_api_port(const std::string& program);
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  unsigned short port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A control route ("/__control/...") or any other path; answers the body as JSON (null when not JSON).
  json::Value get(const std::string& path) const;
  json::Value post(const std::string& path, const json::Value& body) const;
  json::Value del(const std::string& path) const;

  // Forgets every rule, request and account.
  void reset() const { post("/__control/reset", json::Value::object()); }
  void rule(const json::Value& rule) const { post("/__control/rules", rule); }
  json::Value requests() const { return get("/__control/requests"); }

  // Fails the running test when the stand-in refused anything for its shape
  // since the last check, listing what, and forgets those refusals so each is
  // reported once. The destructor runs it while a test (or its suite) runs;
  // a suite that shares one stand-in runs it after each test. A test that
  // provokes refusals asserts them and clears them ("DELETE
  // /__control/problems") before this runs.
  void expect_no_refusals() const;

 private:
  json::Value call(const std::string& method, const std::string& path, const std::string* body) const;
  int pid_ = -1;
  int lock_fd_ = -1;
  unsigned short port_ = 0;
};

// A loopback port that nothing listens on (bound, then closed).
unsigned short closed_port();

}  // namespace pelimo::testing
