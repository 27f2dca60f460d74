/*
 * Converts notes between their structs and JSON. Writing builds ordered objects key by key, so the
 * order of the assignments is the order in the file. Reading goes the other way through small
 * helpers that copy one key each and stop at the first value of the wrong type. Text from disk
 * first goes to the quick reader, and the readers here take over when that one declines, so the
 * two must agree on keys and rules.
 */
#include "notes/note.h"

#include "notes/note_quick.h"

namespace pelimo::notes {

namespace {

// A present key must read as T; a missing one leaves `out` as it is.
template <class T>
Result<void> take(const json::Record& r, std::string_view key, T& out) {
  // Absent and null differ here: a missing key succeeds at once, while a present null still has to
  // convert to T. The field is assigned after a successful conversion, so a failed one leaves it
  // untouched.
  const json::Value* v = r.find(key);
  if (!v) return ok();
  auto read = json::as<T>(*v);
  if (!read) return read.error();
  out = std::move(read).value();
  return ok();
}

// Reads an array through read_one and stops at the first bad item. The list then holds the items
// before it, so callers must discard the record on error, as read_note does by returning the
// error. A null is not an array and is refused; a missing key keeps the list as it was.
template <class T, class Reader>
Result<void> take_list(const json::Record& r, std::string_view key, std::vector<T>& out, Reader read_one) {
  const json::Value* v = r.find(key);
  if (!v) return ok();
  if (!v->is_array()) return json::invalid_type(*v, "a sequence");
  out.clear();
  out.reserve(v->size());
  for (const auto& item : *v) {
    auto one = read_one(item);
    if (!one) return one.error();
    out.push_back(std::move(one).value());
  }
  return ok();
}

// Free-form values are kept as they come, null included.
void take_value(const json::Record& r, std::string_view key, json::Value& out) {
  if (const json::Value* v = r.find(key)) out = *v;
}

}  // namespace

json::Ordered to_json(const Line& line) {
  json::Ordered o;
  o["who"] = line.who;
  o["text"] = line.text;
  o["at"] = line.at;
  // Left out when there is no number, unlike "permit" in a note, which is written as null.
  if (line.speaker) o["speaker"] = *line.speaker;
  return o;
}

json::Ordered to_json(const Ask& ask) {
  json::Ordered o;
  o["q"] = ask.q;
  o["a"] = ask.a;
  o["at"] = ask.at;
  o["cost"] = ask.cost;
  return o;
}

json::Ordered to_json(const Note& note) {
  json::Ordered o;
  o["id"] = note.id;
  o["kind"] = note.kind;
  o["title"] = note.title;
  // The explicit conversion turns a free-form value into the ordered type of the surrounding
  // record.
  o["template"] = json::Ordered(note.template_);
  o["seconds"] = note.seconds;
  auto lines = json::Ordered::array();
  for (const auto& l : note.lines) lines.push_back(to_json(l));
  o["lines"] = std::move(lines);
  o["notes"] = note.notes;
  o["permit"] = note.permit ? json::Ordered(*note.permit) : json::Ordered();
  o["cost"] = note.cost;
  o["context"] = json::Ordered(note.context);
  o["keep"] = note.keep;
  auto asks = json::Ordered::array();
  for (const auto& a : note.asks) asks.push_back(to_json(a));
  o["asks"] = std::move(asks);
  o["updated"] = note.updated;
  o["share"] = json::Ordered(note.share);
  return o;
}

Result<Line> read_line(const json::Value& v) {
  auto r = json::Record::open(v, "Line", {"who", "text", "at", "speaker"});
  if (!r) return r.error();
  Line line;
  auto who = r->required<std::string>("who");
  if (!who) return who.error();
  // Each required key is checked before the next is read, so a line lacking both "text" and "at"
  // is refused for "text".
  auto text = r->required<std::string>("text");
  if (!text) return text.error();
  auto at = r->required<std::uint64_t>("at");
  if (!at) return at.error();
  line.who = std::move(who).value();
  line.text = std::move(text).value();
  line.at = *at;
  if (auto res = take(*r, "speaker", line.speaker); !res) return res.error();
  return line;
}

Result<Ask> read_ask(const json::Value& v) {
  auto r = json::Record::open(v, "Ask", {"q", "a", "at", "cost"});
  if (!r) return r.error();
  Ask ask;
  // A braced list is evaluated from left to right and in full before the loop starts. All four
  // fields are therefore tried, and the loop then returns the first error in that order.
  for (auto res : {take(*r, "q", ask.q), take(*r, "a", ask.a), take(*r, "at", ask.at), take(*r, "cost", ask.cost)}) {
    if (!res) return res.error();
  }
  return ask;
}

// Fills a default Note, so missing keys keep the defaults of the struct. The reads are split into
// groups because the free-form values between them cannot fail and give no result to check. A new
// field needs its key in the list passed to open, a read at its place here, a line in to_json and
// a branch in read_note_quick.
Result<Note> read_note(const json::Value& v) {
  auto r = json::Record::open(v, "Note",
                              {"id", "kind", "title", "template", "seconds", "lines", "notes", "permit",
                               "cost", "context", "keep", "asks", "updated", "share"});
  if (!r) return r.error();
  Note n;
  // Fields are read in declaration order so that the first bad one is reported.
  for (auto res : {take(*r, "id", n.id), take(*r, "kind", n.kind), take(*r, "title", n.title)}) {
    if (!res) return res.error();
  }
  take_value(*r, "template", n.template_);
  for (auto res : {take(*r, "seconds", n.seconds), take_list(*r, "lines", n.lines, read_line),
                   take(*r, "notes", n.notes), take(*r, "permit", n.permit), take(*r, "cost", n.cost)}) {
    if (!res) return res.error();
  }
  take_value(*r, "context", n.context);
  for (auto res : {take(*r, "keep", n.keep), take_list(*r, "asks", n.asks, read_ask),
                   take(*r, "updated", n.updated)}) {
    if (!res) return res.error();
  }
  take_value(*r, "share", n.share);
  return n;
}

Result<Note> read_note_text(std::string_view text) {
  // Most files are well-formed notes, read without building a value first;
  // the rest are read again below, which words the refusal.
  if (auto quick = read_note_quick(text)) return std::move(*quick);
  // Also reached for text that is simply broken; the parse error is then the answer.
  auto v = json::parse(text);
  if (!v) return v.error();
  return read_note(*v);
}

std::string file_text(const Note& note) { return json::pretty(to_json(note)); }

// Builds a plain JSON value rather than an ordered one, so the order of the assignments does not
// matter here. The template's name is copied as it is, without a check that it is a string.
json::Value note_summary(const Note& note) {
  json::Value s = json::Value::object();
  s["id"] = note.id;
  s["keep"] = note.keep;
  s["kind"] = note.kind;
  s["seconds"] = note.seconds;
  json::Value name;  // null unless the template is an object with a "name"
  if (note.template_.is_object()) {
    if (auto it = note.template_.find("name"); it != note.template_.end()) name = *it;
  }
  s["template"] = std::move(name);
  s["title"] = note.title;
  return s;
}

}  // namespace pelimo::notes
