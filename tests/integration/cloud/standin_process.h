#pragma once
// Starts the stand-in service on a free loopback port for one test binary and
// talks to its control routes.
#include <string>

#include "util/json.h"

namespace pelimo::testing {

class StandinProcess {
 public:
  // Starts `program --port 0` and reads the chosen port from its first line.
  explicit StandinProcess(const std::string& program);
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

 private:
  json::Value call(const std::string& method, const std::string& path, const std::string* body) const;
  int pid_ = -1;
  unsigned short port_ = 0;
};

// A loopback port that nothing listens on (bound, then closed).
unsigned short closed_port();

}  // namespace pelimo::testing
