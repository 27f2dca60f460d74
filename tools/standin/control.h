#pragma once
// What tests script over "/__control/": answers, delays, failures, dropped
// connections and stalls, matched to requests by method and path; and the
// log of every service request received, for byte-exact checks.
#include <optional>
#include <string>
#include <vector>

#include "http_types.h"

namespace pelimo::standin {

struct Rule {
  std::optional<std::string> method;  // any method when absent
  std::string path;                   // compared with the request's path (query excluded)
  bool prefix = false;                // the path only has to begin with `path`
  int times = -1;                     // how many requests it applies to; -1 for all
  int delay_ms = 0;                   // wait before answering (or before dropping)
  bool drop = false;                  // close the connection without an answer
  std::optional<int> stall_ms;        // send status and headers, then no body; close after this long
  std::optional<Reply> reply;         // the answer; none lets the service answer (after the delay)
};

// Reads one rule from its JSON form; the sentence says what is wrong.
Result<Rule> read_rule(const json::Value& v);

class Control {
 public:
  // The first rule that matches, used up once; none when no rule matches.
  std::optional<Rule> take(const Request& r);
  void add(Rule rule) { rules_.push_back(std::move(rule)); }
  void clear_rules() { rules_.clear(); }
  std::size_t rule_count() const { return rules_.size(); }

  void record(const Request& r);
  const json::Value& received() const { return received_; }
  void clear_received() { received_ = json::Value::array(); }

 private:
  std::vector<Rule> rules_;
  json::Value received_ = json::Value::array();
};

}  // namespace pelimo::standin
