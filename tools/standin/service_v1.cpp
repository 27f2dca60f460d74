// The "/v1/" calls: Command Mode and formatting, notes sessions, note
// writing and questions, shares, hosting and hosted meetings.
#include <cmath>

#include <fmt/format.h>

#include "service.h"

namespace pelimo::standin {

namespace {

// Prices of the stand-in, in millionths of a dollar.
constexpr std::int64_t PER_SECOND = 100;
constexpr std::int64_t PER_COMMAND = 500;

// Works on ASCII letters alone. The bytes of a multi-byte UTF-8 character lie outside 'a' to 'z',
// so they pass through unharmed.
std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What the stand-in's "formatting" does: a capital first letter and a final full stop.
std::string format_text(std::string text) {
  // Needed before text[0] and text.back(), which an empty string does not have.
  if (text.empty()) return text;
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  const char last = text.back();
  // "hello" becomes "Hello.", while "Done!" stays as it is.
  if (last != '.' && last != '!' && last != '?') text += '.';
  return text;
}

// An empty array passes, so a caller with no vocabulary or triggers sends [].
bool is_string_array(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v)
    if (!item.is_string()) return false;
  return true;
}

// Digits, a point and exactly two digits ("59.37").
bool two_decimals(const std::string& text) {
  const auto point = text.find('.');
  // The point and two digits make three characters: "59.37" has its point at 2 and 5 - 2 = 3.
  // "0.5" gives 2 and ".50" has no digit before the point, so both are refused. Signs and
  // exponents fail the digit tests below.
  if (point == std::string::npos || point == 0 || text.size() - point != 3) return false;
  return text.substr(0, point).find_first_not_of("0123456789") == std::string::npos &&
         text.substr(point + 1).find_first_not_of("0123456789") == std::string::npos;
}

// Tests presence alone: a member holding null counts, and extra members do no harm. exactly() adds
// the size test for those who need a closed set.
bool has(const std::optional<json::Value>& body, std::initializer_list<const char*> keys) {
  if (!body || !body->is_object()) return false;
  for (const char* k : keys)
    if (!body->contains(k)) return false;
  return true;
}

// A value that is not a string equals none of the three, so callers need no type test first.
bool valid_kind(const json::Value& v) { return v == "meeting" || v == "thinking" || v == "upload"; }

// An object with exactly these keys.
bool exactly(const json::Value& v, std::initializer_list<const char*> keys) {
  // Keys in an object are unique, so an equal count with every key present leaves no room for an
  // extra one.
  return v.is_object() && v.size() == keys.size() && has(v, keys);
}

// {"id","name","prompt"}, all texts, as the pages send a template.
bool is_template(const json::Value& v) {
  // has() comes first so that the lookups after it read members that exist. Unlike the contexts
  // below, a template may carry further members.
  return has(v, {"id", "name", "prompt"}) && v["id"].is_string() && v["name"].is_string() && v["prompt"].is_string();
}

// The writer's context: its seven keys, "date" and "me" texts, the vocabulary a list of texts.
bool writer_context(const json::Value& v) {
  // "attendees", "event", "file" and "typed" must be present, but may hold a value of any type,
  // null included.
  return exactly(v, {"attendees", "date", "event", "file", "me", "typed", "vocabulary"}) && v["date"].is_string() &&
         v["me"].is_string() && is_string_array(v["vocabulary"]);
}

// The formatting context: its five keys, three texts and two lists of texts.
bool format_context(const json::Value& v) {
  return exactly(v, {"app", "level", "snippetTriggers", "translateTo", "vocabulary"}) && v["app"].is_string() &&
         v["level"].is_string() && v["translateTo"].is_string() && is_string_array(v["snippetTriggers"]) &&
         is_string_array(v["vocabulary"]);
}

bool ask_context(const json::Value& v) {
  return exactly(v, {"me", "vocabulary"}) && v["me"].is_string() && is_string_array(v["vocabulary"]);
}

// At most six earlier questions, each {"a","q"} of texts.
bool ask_history(const json::Value& v) {
  // An empty history passes; a seventh entry makes the whole request invalid.
  if (!v.is_array() || v.size() > 6) return false;
  for (const auto& item : v)
    if (!exactly(item, {"a", "q"}) || !item["a"].is_string() || !item["q"].is_string()) return false;
  return true;
}

// Standard base64 with "=" padding; the decoded length.
std::optional<std::size_t> padded_base64_bytes(const std::string& text) {
  // Padded base64 comes in groups of four characters, so any other length is refused, as is the
  // empty text.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    // Padding counts only in the last two places. Once one "=" is seen, a letter after it is
    // refused, so "AB=C" fails and "ABC=" passes.
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
    } else if (!letter || pad > 0) {
      return std::nullopt;
    }
  }
  // Four characters carry three bytes, less one for each "=": "ABC=" gives 4 / 4 * 3 - 1 = 2.
  return text.size() / 4 * 3 - pad;
}

}  // namespace

Reply Service::dictation(const Request& r, Account& a, const std::vector<std::string>& seg) {
  if (r.method != "POST" || seg.size() != 2) return not_found(r);
  const auto body = r.json();
  // An account without credit may go on when the request names a workspace it belongs to, as
  // charge() then bills the workspace. This comes before the body is looked at, so 402 wins over a
  // malformed body.
  if (a.balance <= 0 && !header_workspace(r, a)) return error_reply(402, "You're out of credit. Top up to keep going.");
  if (seg[1] == "command") {
    if (auto refused = check_members(r, body, {"app", "instruction", "selection", "snippetTriggers", "turn", "vocabulary"}))
      return *refused;
    const auto& b = *body;
    if (!b["instruction"].is_string() || !b["turn"].is_string() || !b["app"].is_string() ||
        !(b["selection"].is_string() || b["selection"].is_null()) || !is_string_array(b["vocabulary"]) ||
        !is_string_array(b["snippetTriggers"]))
      return invalid(r);
    const std::string instruction = lower(b["instruction"].get<std::string>());
    const std::string selection = b["selection"].is_string() ? b["selection"].get<std::string>() : "";
    // The selection is what gets edited; without one, null or empty, the instruction's own words
    // become the text.
    std::string text = selection.empty() ? b["instruction"].get<std::string>() : selection;
    // Words are matched anywhere in the lowercased instruction, and "upper" or "capital" wins over
    // "lower". An instruction with none of them returns the text unchanged.
    if (instruction.find("upper") != std::string::npos || instruction.find("capital") != std::string::npos)
      text = upper(text);
    else if (instruction.find("lower") != std::string::npos)
      text = lower(text);
    // Charged after the last check, so a refused command costs nothing.
    charge(r, a, PER_COMMAND);
    return json_reply(200, {{"text", text}});
  }
  if (seg[1] == "local") {
    if (auto refused = check_members(r, body, {"command", "format", "seconds", "text"})) return *refused;
    const auto& b = *body;
    if (!b["command"].is_boolean() || !b["seconds"].is_number() || !b["text"].is_string() ||
        !(b["format"].is_null() || format_context(b["format"])))
      return invalid(r);
    const double seconds = b["seconds"].get<double>();
    // Parts of a millionth round up: 1.234 s gives 123.4 and costs 124. A negative length counts
    // as zero, so it can't add to the balance.
    const std::int64_t cost = static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0) * PER_SECOND));
    const std::int64_t balance = charge(r, a, cost);
    json::Value out = {{"turn", fmt::format("t{}", next_turn_++)}, {"cost", cost}, {"balance", balance}};
    // A context that is not null switches formatting on, but its contents don't alter the result.
    // With null the reply has no "formatted" member at all.
    if (!b["format"].is_null()) out["formatted"] = format_text(b["text"].get<std::string>());
    return json_reply(200, out);
  }
  return not_found(r);
}

Reply Service::notes(const Request& r, Account& a, const std::vector<std::string>& seg) {
  // Comes before the path is looked at, so even an unknown path under notes answers 405 to another
  // method.
  if (r.method != "POST") return not_allowed(r);
  const auto body = r.json();
  if (seg.size() == 2) {  // write the notes
    // Writing makes no charge of its own: the recording was charged when its session finished,
    // which is also where the permit came from. There is thus no workspace to bill here.
    if (r.header("X-Workspace-Id"))
      return refuse(r, 400, "Invalid request", "the notes writing request carries X-Workspace-Id");
    if (auto refused = check_members(r, body, {"context", "kind", "permit", "template", "transcript"})) return *refused;
    const auto& b = *body;
    if (!valid_kind(b["kind"]) || !b["transcript"].is_string() || !writer_context(b["context"]) ||
        !is_template(b["template"]))
      return invalid(r);
    // A permit exists once a session finishes. It stays in the set after use, so the same
    // recording can be written up again, say with another template. One of the wrong type gets
    // this same answer, not "Invalid request".
    if (!b["permit"].is_string() || !permits_.contains(b["permit"].get<std::string>()))
      return error_reply(403, "That recording can't be written up any more.");
    const std::string transcript = b["transcript"].get<std::string>();
    const std::string name = b["template"]["name"].get<std::string>();
    const std::string notes = fmt::format("## Summary\n\n{}\n\n## Transcript\n\n{}", name, transcript);
    return json_reply(200, {{"notes", notes}, {"title", b["kind"] == "thinking" ? "Thinking out loud" : "Meeting"}});
  }
  if (seg.size() == 3 && seg[2] == "ask") {
    if (auto refused = check_members(r, body, {"context", "history", "kind", "note", "permit", "question", "transcript"}))
      return *refused;
    const auto& b = *body;
    if (!valid_kind(b["kind"]) || !b["note"].is_string() || !b["transcript"].is_string() ||
        !(b["permit"].is_string() || b["permit"].is_null()) || !ask_context(b["context"]) ||
        !ask_history(b["history"]))
      return invalid(r);
    const auto& q = b["question"];
    // A question of the wrong type is answered like an empty one, with the sentence meant for the
    // user.
    if (!q.is_string() || q.get<std::string>().empty()) return error_reply(400, "Ask a question.");
    const std::string question = q.get<std::string>();
    // " why" has its first other character at 1, not 0, and is refused. A question of blanks alone
    // gives npos and is refused too.
    if (question.find_first_not_of(" \t\n\r") != 0 || question.find_last_not_of(" \t\n\r") != question.size() - 1)
      return refuse(r, 400, "Invalid request", "the question is not trimmed");
    if (b["transcript"].get<std::string>().empty()) return error_reply(400, "There's no transcript to ask about.");
    // 1000 millionths is the 0.001 dollars reported as "cost" below; the two must change together.
    charge(r, a, 1000);
    return json_reply(200, {{"answer", fmt::format("You asked: {} ({} earlier)", question, b["history"].size())},
                            {"cost", 0.001}});
  }
  // The length test guards seg[2]. From here on a path of three segments opens a session, and the
  // code after that branch can rely on seg[3].
  if (seg.size() < 3 || seg[2] != "sessions") return not_found(r);
  if (seg.size() == 3) {
    if (auto refused = check_members(r, body, {"keyterms", "kind", "language", "seconds"})) return *refused;
    const auto& b = *body;
    if (!is_string_array(b["keyterms"]) || !b["kind"].is_string() || !b["language"].is_string() ||
        !(b["seconds"].is_null() || b["seconds"].is_number()))
      return invalid(r);
    const std::string kind = b["kind"].get<std::string>();
    if (kind != "meeting" && kind != "thinking" && kind != "upload") return error_reply(400, "Unknown kind of note");
    if (a.balance <= 0) return error_reply(402, "You're out of credit. Top up to keep going.");
    const std::string id = "ns-" + random_hex(8);
    notes_sessions_[id] = NotesSession{a.id, kind, 0, false, b, json::Value::array()};
    // Each session goes into both the map and this list. notes_sessions() walks the list and looks
    // every id up with at(), which throws for an id the map lacks.
    notes_order_.push_back(id);
    return json_reply(200, {{"id", id}});
  }
  // Finishing takes the empty object.
  if (seg.size() == 5 && seg[4] == "finish")
    if (auto refused = check_members(r, body, {})) return *refused;
  auto it = notes_sessions_.find(seg[3]);
  // Another account's session is answered like one that doesn't exist.
  if (it == notes_sessions_.end() || it->second.account != a.id) return error_reply(404, "No such notes session.");
  NotesSession& s = it->second;
  // Stands before both actions, so late audio can't change a settled total, and a second finish
  // neither charges again nor hands out another permit.
  if (s.finished) return error_reply(409, "That notes session has finished.");
  if (seg.size() == 5 && seg[4] == "audio") {
    const auto chunk = parse_decimal(r.param("chunk").value_or(""));
    const auto channel = parse_decimal(r.param("channel").value_or(""));
    const auto seconds_text = r.param("seconds").value_or("");
    // Must come before std::stod, which throws on text without a number and would quietly accept
    // "1.5abc".
    if (!two_decimals(seconds_text))
      return refuse(r, 400, "Invalid seconds", "\"seconds\" is not a number with exactly two decimals");
    const double seconds = std::stod(seconds_text);
    if (!chunk || !channel || *channel > 1)
      return refuse(r, 400, "Invalid chunk or channel", "\"chunk\" or \"channel\" is missing or out of range");
    if (r.body.size() % 2 != 0)
      return refuse(r, 400, "Audio must be 16-bit samples", "the audio has an odd number of bytes");
    if (r.body.empty()) return refuse(r, 400, "The audio is empty.", "an audio upload without samples");
    // Trimmed audio is never longer than its chunk ("seconds" is rounded to 10 ms).
    const auto samples = static_cast<long long>(r.body.size() / 2);
    // "0.00" has the right form and gets as far as this test.
    if (seconds <= 0) return refuse(r, 400, "Invalid seconds", "\"seconds\" is not a chunk's length");
    // At 16,000 samples a second, "2.50" allows 40,000 samples plus 80. Those 80 are 5 ms, the
    // most that rounding to 10 ms can take off. Shorter audio is fine, since it may be trimmed.
    if (samples > std::llround(seconds * 16'000) + 80)
      return refuse(r, 400, "The audio is longer than its chunk.",
                    fmt::format("{} samples of audio for a chunk of {} s", r.body.size() / 2, seconds_text));
    // Both channels cover the same stretch of time, so counting one keeps the charge right: a
    // 30.00 s chunk sent on channels 0 and 1 adds 30 s, not 60.
    if (*channel == 0) s.seconds += seconds;
    bool sound = false;
    // One sample other than zero is enough, and the loop stops there. Just a chunk of pure zeros
    // counts as silent.
    for (std::size_t i = 0; i + 1 < r.body.size() && !sound; i += 2)
      sound = r.body[i] != 0 || r.body[i + 1] != 0;
    // Recorded before the script is consulted, so scripted chunks show up in notes_sessions() too.
    // "seconds" is kept as the text that was sent.
    s.uploads.push_back({{"chunk", *chunk}, {"channel", *channel}, {"seconds", seconds_text},
                         {"samples", r.body.size() / 2}, {"sound", sound}});
    // A script entry wins even for a silent chunk. It is keyed by chunk and channel without the
    // session, so every session gets the same lines for the same pair.
    if (auto scripted = notes_script_.find({*chunk, *channel}); scripted != notes_script_.end())
      return json_reply(200, {{"lines", scripted->second}});
    // No speech recognition here: one line per chunk with sound in it.
    json::Value lines = json::Value::array();
    // A silent chunk is no error: it answers an empty "lines".
    if (sound) {
      json::Value line = {{"start", 0.0}, {"text", fmt::format("Chunk {} on channel {}.", *chunk, *channel)}};
      line["speaker"] = *channel == 1 ? json::Value(1) : json::Value(nullptr);
      lines.push_back(line);
    }
    return json_reply(200, {{"lines", lines}});
  }
  if (seg.size() == 5 && seg[4] == "finish") {
    s.finished = true;
    const std::string permit = "permit-" + random_hex(8);
    permits_.insert(permit);
    // Priced on the channel 0 total: 60 s gives 6000 millionths, reported as 0.006 dollars.
    const std::int64_t cost = static_cast<std::int64_t>(std::ceil(s.seconds * PER_SECOND));
    charge(r, a, cost);
    return json_reply(200, {{"permit", permit}, {"cost", static_cast<double>(cost) / 1e6}});
  }
  return not_found(r);
}

std::optional<std::string> Service::script_notes(const json::Value& entries) {
  if (!entries.is_array()) return "the script is an array of {chunk, channel, lines}";
  // Built aside and moved in at the end, so a bad entry leaves the earlier script in force. An
  // empty array clears the script.
  std::map<std::pair<std::uint64_t, std::uint64_t>, json::Value> script;
  for (const auto& e : entries) {
    // Each contains() guards the lookup after it. The unsigned test turns away negative numbers
    // and fractions, which could not serve as keys.
    if (!e.is_object() || !e.contains("chunk") || !e["chunk"].is_number_unsigned() || !e.contains("channel") ||
        !e["channel"].is_number_unsigned() || !e.contains("lines") || !e["lines"].is_array())
      return "each entry needs an unsigned \"chunk\" and \"channel\" and an array \"lines\"";
    // When two entries name the same chunk and channel, the later one replaces the earlier.
    script[{e["chunk"].get<std::uint64_t>(), e["channel"].get<std::uint64_t>()}] = e["lines"];
  }
  notes_script_ = std::move(script);
  return std::nullopt;
}

json::Value Service::notes_sessions() const {
  json::Value out = json::Value::array();
  for (const auto& id : notes_order_) {
    const NotesSession& s = notes_sessions_.at(id);
    out.push_back({{"id", id}, {"kind", s.kind}, {"opened", s.opened}, {"uploads", s.uploads},
                   {"finished", s.finished}, {"seconds", s.seconds}});
  }
  return out;
}

Reply Service::shares(const Request& r, Account& a, const std::vector<std::string>& seg) {
  if (seg.size() == 2 && r.method == "POST") {
    const auto body = r.json();
    if (auto refused = check_members(r, body, {"blob"})) return *refused;
    if (!(*body)["blob"].is_string()) return invalid(r);
    // A nonce of 12 bytes and a tag of 16 around the ciphertext.
    const auto bytes = padded_base64_bytes((*body)["blob"].get<std::string>());
    if (!bytes) return refuse(r, 400, "Invalid blob", "the blob is not standard base64 with padding");
    // 12 + 16 = 28 bytes is a blob with an empty ciphertext, the shortest accepted. In base64 that
    // is 40 characters ending in "==": 40 / 4 * 3 - 2 = 28.
    if (*bytes < 28) return refuse(r, 400, "Invalid blob", "the blob is shorter than a nonce and a tag");
    const std::string id = random_hex(10);
    shares_[id] = (*body)["blob"].get<std::string>();
    return json_reply(200, {{"id", id}});
  }
  if (seg.size() == 3) {
    // Looked up before the method is, so a missing share is "gone" for any method, while an
    // existing one answers "Not found" to methods other than GET and DELETE.
    auto it = shares_.find(seg[2]);
    if (it == shares_.end()) return error_reply(404, "That share is gone.");
    if (r.method == "GET") return json_reply(200, {{"blob", it->second}});
    if (r.method == "DELETE") {
      shares_.erase(it);
      return json_reply(200, json::Value::object());
    }
  }
  return not_found(r);
}

Reply Service::hosting(const Request& r, Account& a, const std::vector<std::string>& seg) {
  // Holds the account by reference and reads it when called, so the call after an action reports
  // the new state.
  auto status = [&] {
    return json::Value{{"status", a.hosting}, {"available", true}, {"cancelAtPeriodEnd", a.hosting == "ended"},
                       {"periodEnd", a.hosting == "none" ? json::Value(nullptr) : json::Value("2030-01-01T00:00:00Z")},
                       {"deleteAfter", a.hosting == "ended" ? json::Value("2030-02-01T00:00:00Z") : json::Value(nullptr)}};
  };
  if (seg.size() == 2 && r.method == "GET") return json_reply(200, status());
  if (seg.size() == 3 && r.method == "POST") {
    // Every action takes the empty object.
    if (auto refused = check_members(r, r.json(), {})) return *refused;
    if (seg[2] == "start" || seg[2] == "resume") {
      // Resuming needs hosting that is ending; "start" works from every state, including "ended".
      if (seg[2] == "resume" && a.hosting != "ended") return error_reply(400, "Hosting isn't ending.");
      a.hosting = "active";
    } else if (seg[2] == "cancel") {
      if (a.hosting != "active") return error_reply(400, "Hosting isn't on.");
      // Cancelling leaves the stored meetings alone. In this state meetings() still lists, reads
      // and deletes them, but takes no uploads.
      a.hosting = "ended";
    } else {
      return not_found(r);
    }
    return json_reply(200, status());
  }
  return not_found(r);
}

Reply Service::meetings(const Request& r, Account& a, const std::vector<std::string>& seg) {
  if (a.hosting == "none") return error_reply(403, "Meeting hosting isn't on.");
  if (seg.size() == 2 && r.method == "GET") {
    json::Value list = json::Value::array();
    // Deleted meetings stay in the list with their flag, so a client can tell a deletion from a
    // meeting it never uploaded.
    for (const auto& [id, m] : a.meetings)
      list.push_back({{"id", id}, {"updatedAt", m["updatedAt"]}, {"deleted", m["deleted"]}});
    return json_reply(200, {{"meetings", list}});
  }
  if (seg.size() != 3) return not_found(r);
  auto id = parse_decimal(seg[2]);
  if (!id) return refuse(r, 400, "Invalid meeting id", "the meeting id is not a number");
  if (r.method == "GET") {
    auto it = a.meetings.find(*id);
    // To a reader a deleted meeting and an unknown one are the same.
    if (it == a.meetings.end() || it->second["deleted"] == true) return error_reply(404, "That meeting is gone.");
    return json_reply(200, {{"meeting", it->second["meeting"]}});
  }
  if (r.method == "PUT") {
    // The test at the top lets "ended" through for reading and deleting; uploading needs "active".
    if (a.hosting != "active") return error_reply(403, "Meeting hosting isn't on.");
    const auto body = r.json();
    if (auto refused = check_members(r, body, {"meeting", "updatedAt"})) return *refused;
    if (!(*body)["updatedAt"].is_number_unsigned() || !(*body)["meeting"].is_object()) return invalid(r);
    const auto& m = (*body)["meeting"];
    // The meeting repeats its id and stamp, and both copies must agree: an upload to id 7 needs
    // "id": 7 inside. A missing member reads as null, which equals no number, so it is refused as
    // well.
    if (m.value("id", json::Value()) != json::Value(*id) || m.value("updated", json::Value()) != (*body)["updatedAt"])
      return refuse(r, 400, "Invalid request", "the meeting's id or updated stamp differs from the upload's");
    // Replaces the whole entry and resets the flag, so uploading to a deleted id brings the
    // meeting back.
    a.meetings[*id] = {{"meeting", (*body)["meeting"]}, {"updatedAt", (*body)["updatedAt"]}, {"deleted", false}};
    return json_reply(200, json::Value::object());
  }
  if (r.method == "DELETE") {
    auto it = a.meetings.find(*id);
    if (it == a.meetings.end()) return error_reply(404, "That meeting is gone.");
    // The entry stays as a marker for the list while its content is dropped; "updatedAt" keeps the
    // last upload's stamp. Since the entry remains, deleting twice succeeds both times.
    it->second["deleted"] = true;
    it->second["meeting"] = nullptr;
    return json_reply(200, json::Value::object());
  }
  return not_allowed(r);
}

}  // namespace pelimo::standin
