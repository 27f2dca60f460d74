/*
 * Turns scripted JSON into rules, picks the rule a request gets and logs what arrived. Parsing
 * builds the whole reply in advance, so matching only compares method and path and hands out a
 * copy. Rules are tried in the order they were added, so an early broad rule hides later ones
 * until its count runs out. The log is separate: recording a request neither reads nor changes the
 * rules.
 */
#include "control.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace pelimo::standin {

namespace {

std::string hex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes above 0x7f from turning negative: byte 0xe9 gives "e9".
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Uses the serializer as the check: dump() throws on a string that is not valid UTF-8.
bool valid_utf8(const std::string& s) {
  try {
    (void)json::Value(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

Result<Rule> read_rule(const json::Value& v) {
  if (!v.is_object()) return Error("a rule is an object");
  Rule rule;
  auto path = v.find("path");
  if (path == v.end() || !path->is_string()) return Error("a rule needs a string \"path\"");
  rule.path = path->get<std::string>();
  rule.prefix = v.value("prefix", false);
  if (auto m = v.find("method"); m != v.end() && m->is_string()) rule.method = m->get<std::string>();
  rule.times = v.value("times", -1);
  rule.delay_ms = v.value("delay_ms", 0);
  rule.drop = v.value("drop", false);
  if (auto s = v.find("stall_ms"); s != v.end() && s->is_number()) rule.stall_ms = s->get<int>();
  // A rule with none of these keys keeps an empty reply, so it can delay a request and still let
  // the service answer. The stall counts by its presence, even at 0, since it needs a status and
  // headers to send.
  if (v.contains("status") || v.contains("body") || v.contains("json") || v.contains("file") || rule.stall_ms) {
    Reply reply;
    reply.status = v.value("status", 200u);
    // When several are given, "json" wins over "body", and "body" over "file".
    if (auto j = v.find("json"); j != v.end()) {
      reply.body = json::compact(*j);
    } else if (auto b = v.find("body"); b != v.end()) {
      if (!b->is_string()) return Error("\"body\" is the answer's text");
      reply.body = b->get<std::string>();
      reply.content_type = "text/plain; charset=utf-8";
    } else if (auto f = v.find("file"); f != v.end()) {
      if (!f->is_string()) return Error("\"file\" is the path of the answer's file");
      // The file is read now, so a missing one is reported when the rule is read, and later
      // changes to it don't alter the answer.
      std::ifstream in(f->get<std::string>(), std::ios::binary);
      if (!in) return Error(fmt::format("can't read \"{}\"", f->get<std::string>()));
      reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      reply.content_type = "application/octet-stream";
    } else {
      reply.body.clear();
    }
    // Comes after the branches above so that an explicit type replaces the default each of them
    // chose.
    if (auto ct = v.find("content_type"); ct != v.end() && ct->is_string()) reply.content_type = ct->get<std::string>();
    if (auto hs = v.find("headers"); hs != v.end() && hs->is_object())
      for (const auto& [name, value] : hs->items())
        if (value.is_string()) reply.headers.emplace_back(name, value.get<std::string>());
    if (reply.status < 100 || reply.status > 999) return Error("\"status\" must be three digits");
    rule.reply = std::move(reply);
  }
  return rule;
}

std::optional<Rule> Control::take(const Request& r) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->method && *it->method != r.method) continue;
    if (it->prefix ? !r.path.starts_with(it->path) : r.path != it->path) continue;
    // Copied before the erase below, which destroys the stored rule.
    Rule rule = *it;
    // Only a positive count goes down: with 2, the first match leaves 1 and the second removes the
    // rule. A count of -1 never runs out.
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

void Control::record(const Request& r) {
  json::Value headers = json::Value::array();
  // Pairs in an array rather than an object, so that repeated names and their order survive.
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  // A body that is not UTF-8 is logged as null, because dumping the log would throw on it;
  // "body_hex" holds the exact bytes either way.
  received_.push_back({{"method", r.method},
                       {"target", r.target},
                       {"path", r.path},
                       {"query", r.query},
                       {"headers", headers},
                       {"body", valid_utf8(r.body) ? json::Value(r.body) : json::Value(nullptr)},
                       {"body_hex", hex(r.body)}});
}

}  // namespace pelimo::standin
