#pragma once
// The check every test against a stand-in ends with: the stand-in keeps a
// record of each request and streaming message it refused for its shape
// ([{request: "METHOD target", problem}]), and a test whose client sent one
// fails, with the refused requests listed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/json.h"

namespace pelimo::testing {

// Fails the running test (or test suite) unless `problems`, a stand-in's
// record of refusals, is empty. `whose` names the stand-in in the message.
inline void expect_no_refusals(const json::Value& problems, std::string_view whose = "the stand-in") {
  if (problems.is_array() && problems.empty()) return;
  std::string listed;
  if (problems.is_array()) {
    for (const auto& p : problems) {
      const json::Value request = p.is_object() ? p.value("request", json::Value()) : json::Value();
      const json::Value problem = p.is_object() ? p.value("problem", json::Value()) : json::Value();
      listed += "\n  ";
      listed += request.is_string() ? request.get<std::string>() : request.dump();
      listed += ": ";
      listed += problem.is_string() ? problem.get<std::string>() : problem.dump();
    }
  } else {
    listed = "\n  its record is not a list: " + problems.dump();
  }
  ADD_FAILURE() << whose << " refused what its client sent:" << listed;
}

}  // namespace pelimo::testing
