#pragma once
// The problems the stand-in found with what its clients sent: each request
// it refused for its shape (a missing or malformed header, a body of the
// wrong type or form, a token that is no session, a path or method that does
// not exist) and each streaming message it refused. Tests read the list at
// "GET /__control/problems" and expect it empty.
#include <mutex>
#include <string>

#include "util/json.h"

namespace pelimo::standin {

class Problems {
 public:
  // `where` names the request ("POST /me"), `what` says what was wrong.
  void add(std::string where, std::string what) {
    std::lock_guard lock(mu_);
    entries_.push_back({{"request", std::move(where)}, {"problem", std::move(what)}});
  }
  json::Value list() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_ = json::Value::array();
  }

 private:
  mutable std::mutex mu_;
  json::Value entries_ = json::Value::array();
};

}  // namespace pelimo::standin
