#pragma once
// JSON for the whole program.
//  - `json::Value` (keys in ascending byte order) for untyped values and request bodies;
//  - `json::Ordered` (declared order) for typed records and event payloads;
//  - `json::parse` is strict: duplicate keys, trailing text, NUL bytes and
//    nesting deeper than MAX_DEPTH are refused;
//  - `json::Read<T>` and `json::Record` read typed fields with range checks and
//    messages in one style ("missing field `x`", "invalid type: string \"a\", expected u32").
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace pelimo::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Arrays and objects nested deeper than this make a text unreadable: copying
// or writing a value recurses once per level, so a stored file or a message
// nested without bound would exhaust the stack.
inline constexpr int MAX_DEPTH = 128;

struct ParseOptions {
  // A repeated key keeps its last value instead of failing the read (for
  // texts that other programs write, as JSON readers commonly allow).
  bool last_key_wins = false;
  // Called with every key of the outermost object as it is read, repeats included.
  std::function<void(const std::string&)> on_outer_key{};
};

// Parses one JSON text. Refuses duplicate keys in any object (unless the
// options allow them), anything but white space after the value, a NUL byte
// anywhere and nesting deeper than MAX_DEPTH.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// Two-space indented text, as the record files are written.
std::string pretty(const Value& v);
std::string pretty(const Ordered& v);
// One line, no blanks.
std::string compact(const Value& v);
std::string compact(const Ordered& v);

// The member `key` of an object, or null when `v` is no object or lacks it.
const Value* member(const Value& v, const char* key);

// How a value shows in a message: `integer \`5\``, `string "a"`, `map`...
std::string describe(const Value& v);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);

// Typed reading of one value. Specialise for records.
template <class T, class Enable = void>
struct Read;

template <class T>
Result<T> as(const Value& v) {
  return Read<T>::read(v);
}

namespace detail {
template <class I>
Result<I> read_integer(const Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return invalid_value(v, name);
    return static_cast<I>(u);
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (s < 0) return invalid_value(v, name);
      if (static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max()) return invalid_value(v, name);
    } else {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max()) return invalid_value(v, name);
    }
    return static_cast<I>(s);
  }
  return invalid_type(v, name);
}
}  // namespace detail

template <> struct Read<bool> {
  static Result<bool> read(const Value& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
  }
};
template <> struct Read<std::uint8_t> { static Result<std::uint8_t> read(const Value& v) { return detail::read_integer<std::uint8_t>(v, "u8"); } };
template <> struct Read<std::uint16_t> { static Result<std::uint16_t> read(const Value& v) { return detail::read_integer<std::uint16_t>(v, "u16"); } };
template <> struct Read<std::uint32_t> { static Result<std::uint32_t> read(const Value& v) { return detail::read_integer<std::uint32_t>(v, "u32"); } };
template <> struct Read<std::uint64_t> { static Result<std::uint64_t> read(const Value& v) { return detail::read_integer<std::uint64_t>(v, "u64"); } };
template <> struct Read<std::int32_t> { static Result<std::int32_t> read(const Value& v) { return detail::read_integer<std::int32_t>(v, "i32"); } };
template <> struct Read<std::int64_t> { static Result<std::int64_t> read(const Value& v) { return detail::read_integer<std::int64_t>(v, "i64"); } };
template <> struct Read<double> {
  static Result<double> read(const Value& v) {
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.get<double>();
  }
};
template <> struct Read<float> {
  static Result<float> read(const Value& v) {
    if (!v.is_number()) return invalid_type(v, "f32");
    return static_cast<float>(v.get<double>());
  }
};
template <> struct Read<std::string> {
  static Result<std::string> read(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
  }
};
template <> struct Read<Value> {
  static Result<Value> read(const Value& v) { return v; }
};
template <class T> struct Read<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Read<T>::read(v);
    if (!r) return r.error();
    return std::optional<T>{std::move(r).value()};
  }
};
template <class T> struct Read<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto r = Read<T>::read(item);
      if (!r) return r.error();
      out.push_back(std::move(r).value());
    }
    return out;
  }
};

// Typed access to the fields of one record, given as an object or (where the
// record allows it) as an array of its fields in declaration order.
class Record {
 public:
  enum class Forms { Object, ObjectOrArray };

  static Result<Record> open(const Value& v, std::string_view record_name,
                             std::vector<std::string_view> fields, Forms forms = Forms::Object);

  // The field's value, or nullptr when it is missing.
  const Value* find(std::string_view key) const;

  template <class T>
  Result<T> required(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return missing(key);
    return Read<T>::read(*v);
  }

  // A missing field gives `fallback`; a present one must read as T.
  template <class T>
  Result<T> optional(std::string_view key, T fallback) const {
    const Value* v = find(key);
    if (!v) return fallback;
    return Read<T>::read(*v);
  }

  Error missing(std::string_view key) const;

 private:
  Record() = default;
  const Value* object_ = nullptr;
  std::map<std::string, const Value*, std::less<>> by_position_;
  std::string name_;
  std::size_t field_count_ = 0;
};

}  // namespace pelimo::json
