/*
 * Converts rules from and to JSON and words them for display. Reading stops at the first failure
 * and hands that error up from field to rule to list, so a caller gets a complete result or an
 * error. describe chooses the wording by kind and takes the name of the application group from
 * noun.
 */
#include "text/rule.h"

#include <fmt/format.h>

namespace pelimo::style {

std::string key(const Rule& r) { return r.category + "|" + r.kind + "|" + r.from + "|" + r.to; }

json::Ordered to_json(const Rule& r) {
  json::Ordered o;
  o["category"] = r.category;
  o["kind"] = r.kind;
  o["from"] = r.from;
  o["to"] = r.to;
  return o;
}

Result<Rule> read_rule(const json::Value& v) {
  // Fewer than two elements cannot hold both required fields. Two are enough: "from" and "to" then
  // stay empty.
  if (v.is_array() && v.size() < 2) {
    return Error(fmt::format("invalid length {}, expected struct Rule with 4 elements", v.size()));
  }
  auto rec = json::Record::open(v, "Rule", {"category", "kind", "from", "to"},
                                json::Record::Forms::ObjectOrArray);
  if (!rec) return rec.error();
  auto category = rec->required<std::string>("category");
  if (!category) return category.error();
  auto kind = rec->required<std::string>("kind");
  if (!kind) return kind.error();
  auto from = rec->optional<std::string>("from", "");
  if (!from) return from.error();
  auto to = rec->optional<std::string>("to", "");
  if (!to) return to.error();
  return Rule{std::move(*category), std::move(*kind), std::move(*from), std::move(*to)};
}

Result<std::vector<Rule>> read_rules(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<Rule> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto r = read_rule(item);
    if (!r) return r.error();
    out.push_back(std::move(*r));
  }
  return out;
}

namespace {
std::string noun(const std::string& category) {
  if (category == "chat") return "chat";
  if (category == "code") return "code";
  if (category == "docs") return "documents";
  if (category == "email") return "emails";
  if (category == "notes") return "notes";
  if (category == "prompt") return "AI prompts";
  // Catches "other" and any unknown category, so describe has a noun for every rule.
  return "other apps";
}
}  // namespace

std::string describe(const Rule& r) {
  const std::string n = noun(r.category);
  // The new wording comes first: from "utilize" to "use" in "email" reads “use”, not “utilize”, in
  // emails.
  if (r.kind == "prefer") return fmt::format("\u201c{}\u201d, not \u201c{}\u201d, in {}", r.to, r.from, n);
  if (r.kind == "sign_off") {
    // Works on a copy, with line breaks turned into spaces to keep the label on one line:
    // "Thanks,\nbye" shows as “Thanks, bye”.
    std::string to = r.to;
    for (auto& c : to)
      if (c == '\n') c = ' ';
    return fmt::format("Sign {} \u201c{}\u201d", n, to);
  }
  if (r.kind == "no_em_dash") return "No em dashes in " + n;
  if (r.kind == "no_exclamations") return "No exclamation points in " + n;
  if (r.kind == "no_final_period") return "No period at the end in " + n;
  if (r.kind == "lowercase_start") return "Start lowercase in " + n;
  // An unknown kind is shown as it is stored.
  return r.kind;
}

}  // namespace pelimo::style
