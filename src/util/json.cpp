/*
 * Turns JSON text into values and back, and words the errors met on the way. A parse refuses NUL
 * bytes, tries the quick reader if the options are the defaults, and otherwise runs the checked
 * reader, where the library's parser sends events to StrictBuilder. Syntax, duplicate and depth
 * messages come from that second pass alone. Record then finds a parsed value's fields by key or
 * by position, holding pointers into the value rather than copies.
 */
#include "util/json.h"

#include "util/json_readers.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

namespace pelimo::json {

namespace {

// Invalid UTF-8 inside a string is written as the replacement character; the library's default
// handler would throw instead.
constexpr auto kDumpErrors = nlohmann::json::error_handler_t::replace;

// Builds the value as the library's own reader does, and stops at a key the
// object being built already holds. Looking the key up in that object costs
// far less than keeping sets of the keys seen.
class StrictBuilder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  StrictBuilder(Value& root, const ParseOptions& options) : root_(root), options_(options) {}

  bool null() {
    put(nullptr);
    return true;
  }
  bool boolean(bool v) {
    put(v);
    return true;
  }
  bool number_integer(number_integer_t v) {
    put(v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) {
    put(v);
    return true;
  }
  bool number_float(number_float_t v, const string_t&) {
    put(v);
    return true;
  }
  bool string(string_t& v) {
    put(std::move(v));
    return true;
  }
  bool binary(binary_t& v) {
    put(Value::binary(std::move(v)));
    return true;
  }
  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool key(string_t& k) {
    // One open container means this key belongs to the outermost object. In `[{"a":1}]` the key
    // arrives with two open, so the callback is not run. It runs before the duplicate check, which
    // is why repeats are reported too.
    if (stack_.size() == 1 && options_.on_outer_key) options_.on_outer_key(k);
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    // operator[] hands back the existing slot for a repeated key and put() then overwrites it:
    // `{"a":1,"a":2}` ends with a = 2.
    if (options_.last_key_wins) {
      slot_ = &members[k];
      return true;
    }
    auto [at, added] = members.try_emplace(k);
    if (!added) {
      duplicate_ = k;
      return false;
    }
    slot_ = &at->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::optional<std::string>& duplicate() const { return duplicate_; }
  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool open(Value::value_t kind) {
    // The stack holds the containers already open, so the 128th level still opens and the 129th
    // stops the parse.
    if (stack_.size() >= static_cast<std::size_t>(MAX_DEPTH)) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(put(kind));
    return true;
  }

  // Places a value where the reader stands: the root, the end of the open
  // array, or the slot of the object's last key.
  template <class V>
  Value* put(V&& v) {
    if (stack_.empty()) {
      root_ = Value(std::forward<V>(v));
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Value::array_t&>();
      // Growing the array may move its items, but no pointer on the stack is left dangling: the
      // open array is the innermost container, and its earlier items were closed and popped.
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *slot_ = Value(std::forward<V>(v));
    return slot_;
  }

  Value& root_;
  const ParseOptions& options_;
  std::vector<Value*> stack_;
  // Set by key() and used by the very next put() into an object. A nested object moves it
  // elsewhere, which is harmless because the outer object's next value is preceded by its own key.
  // Map nodes don't move, so the address holds while other keys are added.
  Value* slot_ = nullptr;
  std::optional<std::string> duplicate_;
  bool too_deep_ = false;
  std::string error_;
};

// "line L, column C" of the byte at `offset`, both counted from 1.
std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  // The library's reader takes a NUL byte for the end of the text and would
  // ignore whatever follows it; JSON text never holds one.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return Error(fmt::format("syntax error at {}: a NUL byte is not allowed in JSON text", position(text, nul)));
  // The quick reader refuses duplicates and knows no callback, so either option needs the checked
  // reader.
  if (!options.last_key_wins && !options.on_outer_key)
    if (auto quick = detail::read_quick(text)) return std::move(*quick);
  // An empty quick result doesn't say why it gave up, so the text is read again from the start,
  // for its value or its message.
  return detail::read_checked(text, options);
}

namespace detail {

Result<Value> read_checked(std::string_view text, const ParseOptions& options) {
  Value root;
  StrictBuilder builder(root, options);
  if (Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/false))
    return root;
  // When a handler returns false the parser stops without calling parse_error, leaving error()
  // empty. The builder's own two reasons must therefore be looked at first.
  if (builder.duplicate()) return Error(fmt::format("duplicate field `{}`", *builder.duplicate()));
  if (builder.too_deep()) return Error(fmt::format("recursion limit exceeded: more than {} levels of nesting", MAX_DEPTH));
  return Error(builder.error());
}

}  // namespace detail

std::string pretty(const Value& v) { return v.dump(2, ' ', false, kDumpErrors); }
std::string pretty(const Ordered& v) { return v.dump(2, ' ', false, kDumpErrors); }
std::string compact(const Value& v) { return v.dump(-1, ' ', false, kDumpErrors); }
std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, kDumpErrors); }

const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    // Read as unsigned, so values above the int64 maximum don't show as negative.
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: {
      auto text = v.dump();
      // Marks a float as such even if its text looks whole; `1e+30` already has its exponent and
      // stays unchanged.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case Value::value_t::string: return fmt::format("string {}", v.dump(-1, ' ', false, kDumpErrors));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// For a value of the right kind but out of range: 300 read as u8 gives "invalid value: integer
// `300`, expected u8".
Error invalid_value(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

// The record points into `v`, so `v` must outlive it and stay unmodified. Unknown keys of an
// object are not refused here.
Result<Record> Record::open(const Value& v, std::string_view record_name,
                            std::vector<std::string_view> fields, Forms forms) {
  Record r;
  r.name_ = std::string(record_name);
  r.field_count_ = fields.size();
  const auto expected = fmt::format("struct {}", record_name);
  if (v.is_object()) {
    r.object_ = &v;
    return r;
  }
  if (v.is_array() && forms == Forms::ObjectOrArray) {
    if (v.size() > fields.size()) {
      return Error(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(),
                               record_name, fields.size()));
    }
    // A shorter array is accepted, and its trailing fields count as missing: `[1,2]` for fields a,
    // b, c fills a and b, and find("c") gives nullptr.
    for (std::size_t i = 0; i < v.size(); ++i) r.by_position_[std::string(fields[i])] = &v[i];
    return r;
  }
  return invalid_type(v, expected);
}

const Value* Record::find(std::string_view key) const {
  if (object_) {
    auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
  }
  auto it = by_position_.find(key);
  return it == by_position_.end() ? nullptr : it->second;
}

Error Record::missing(std::string_view key) const {
  if (!object_) {
    // With the array form a gap can only be at the end, so the length is reported instead of the
    // key: the example above gives "invalid length 2" against 3 elements.
    return Error(fmt::format("invalid length {}, expected struct {} with {} elements",
                             by_position_.size(), name_, field_count_));
  }
  return Error(fmt::format("missing field `{}`", key));
}

}  // namespace pelimo::json
