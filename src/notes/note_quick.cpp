/*
 * Reads a note in one pass over its text, storing values straight into the struct. Generic walkers
 * handle the object and array syntax and call back for each key or item, and the callbacks pick
 * the field and pull its value. A false from any level travels up through the walkers and ends the
 * read with no note and no message. The caller then reads the same text again with the strict
 * reader, so giving up costs time but never changes the answer.
 */
#include "notes/note_quick.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/json_pull.h"

namespace pelimo::notes {

namespace {

using json::Pull;

// The keys of one object read so far: a repeated key refuses the text, as
// the strict reader does.
class Keys {
 public:
  // A linear search, enough for the handful of keys in one object. Unknown keys are recorded too,
  // so repeating one of them also refuses the text.
  bool first_time(const std::string& key) {
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return false;
    seen_.push_back(key);
    return true;
  }

 private:
  std::vector<std::string> seen_;
};

// Walks one object's members; `field` reads the value of each key and
// answers false to give up.
template <class Field>
bool members(Pull& pull, Field field) {
  if (!pull.begin_object()) return false;
  Keys keys;
  std::string key;
  // The flag is true for the first call alone, which lets the puller tell an opening member from a
  // later one. The callback must consume exactly one value, or the next key would be looked for in
  // the wrong place.
  for (bool first = true;; first = false) {
    switch (pull.next_key(key, first)) {
      case Pull::Step::End: return true;
      case Pull::Step::Bad: return false;
      case Pull::Step::Next: break;
    }
    if (!keys.first_time(key) || !field(key)) return false;
  }
}

// The array counterpart of members: item must consume one element, and false from it abandons the
// whole read.
template <class Item>
bool items(Pull& pull, Item item) {
  if (!pull.begin_array()) return false;
  for (bool first = true;; first = false) {
    switch (pull.next_item(first)) {
      case Pull::Step::End: return true;
      case Pull::Step::Bad: return false;
      case Pull::Step::Next: break;
    }
    if (!item()) return false;
  }
}

// A key the record does not know: its value is read (and checked) and dropped.
bool skip(Pull& pull) {
  // Reading into a throwaway value moves the puller past it and still catches malformed JSON
  // inside.
  json::Value ignored;
  return pull.value(ignored);
}

bool optional_text(Pull& pull, std::optional<std::string>& out) {
  // Among JSON values only null starts with "n", so one character settles the case. The comma
  // expression clears the field and yields true, but only once null() has succeeded.
  if (pull.peek() == 'n') return pull.null() && (out.reset(), true);
  std::string s;
  if (!pull.string(s)) return false;
  out = std::move(s);
  return true;
}

bool optional_u32(Pull& pull, std::optional<std::uint32_t>& out) {
  if (pull.peek() == 'n') return pull.null() && (out.reset(), true);
  std::uint64_t v;
  // The range test runs only after a successful read, so v is set by then. 4294967295 still fits;
  // 4294967296 gives up rather than wrapping to 0.
  if (!pull.unsigned_integer(v) || v > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool line(Pull& pull, Line& out) {
  // These record that a key was seen, not that its value was good; a bad value makes members
  // return false anyway. A line without one of the three gives up, and read_line then names the
  // missing key.
  bool who = false, text = false, at = false;
  const bool read = members(pull, [&](const std::string& key) {
    if (key == "who") return who = true, pull.string(out.who);
    if (key == "text") return text = true, pull.string(out.text);
    if (key == "at") return at = true, pull.unsigned_integer(out.at);
    if (key == "speaker") return optional_u32(pull, out.speaker);
    return skip(pull);
  });
  return read && who && text && at;
}

// No key is required, so an empty object gives an Ask with its defaults, as in read_ask.
bool ask(Pull& pull, Ask& out) {
  return members(pull, [&](const std::string& key) {
    if (key == "q") return pull.string(out.q);
    if (key == "a") return pull.string(out.a);
    if (key == "at") return pull.unsigned_integer(out.at);
    if (key == "cost") return pull.number(out.cost);
    return skip(pull);
  });
}

}  // namespace

std::optional<Note> read_note_quick(std::string_view text) {
  Pull pull(text);
  Note n;
  // The keys must match those of read_note: one known only there would be skipped here, and the
  // note returned without it.
  const bool read = members(pull, [&](const std::string& key) {
    if (key == "id") return pull.unsigned_integer(n.id);
    if (key == "kind") return pull.string(n.kind);
    if (key == "title") return pull.string(n.title);
    if (key == "template") return pull.value(n.template_);
    if (key == "seconds") return pull.unsigned_integer(n.seconds);
    // The element is added first and filled in place. If reading it fails, the half-filled entry
    // goes away with the whole note.
    if (key == "lines") return items(pull, [&] { return line(pull, n.lines.emplace_back()); });
    if (key == "notes") return pull.string(n.notes);
    if (key == "permit") return optional_text(pull, n.permit);
    if (key == "cost") return pull.number(n.cost);
    if (key == "context") return pull.value(n.context);
    if (key == "keep") return pull.boolean(n.keep);
    if (key == "asks") return items(pull, [&] { return ask(pull, n.asks.emplace_back()); });
    if (key == "updated") return pull.unsigned_integer(n.updated);
    if (key == "share") return pull.value(n.share);
    return skip(pull);
  });
  // Text after the closing brace also counts as a failure, since the strict parser refuses it.
  if (!read || !pull.at_end()) return std::nullopt;
  return n;
}

}  // namespace pelimo::notes
