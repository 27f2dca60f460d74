#pragma once
// A style rule: a small writing habit tied to one application category.
#include <string>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::style {

struct Rule {
  std::string category;
  std::string kind;
  std::string from;
  std::string to;

  bool operator==(const Rule&) const = default;
};

// The four fields joined with "|", unescaped: how the pages name a rule.
std::string key(const Rule& rule);

// The object form with the four keys in declared order.
json::Ordered to_json(const Rule& rule);

// Reads one rule: an object ("category" and "kind" required, "from" and "to"
// empty when absent, other keys ignored) or an array of two to four strings.
Result<Rule> read_rule(const json::Value& v);
// Reads the "style_rules" list; one bad rule fails the whole list.
Result<std::vector<Rule>> read_rules(const json::Value& v);

// A one-line English label for the settings page. Never fails.
std::string describe(const Rule& rule);

}  // namespace pelimo::style
