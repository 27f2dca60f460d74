#include "util/json.h"

#include <set>

#include <fmt/format.h>

namespace pelimo::json {

namespace {

struct DuplicateKey {
  std::string key;
};

constexpr auto kDumpErrors = nlohmann::json::error_handler_t::replace;

}  // namespace

Result<Value> parse(std::string_view text) {
  // One set of seen keys per open object, so a key repeated at any depth is caught.
  std::vector<std::set<std::string>> seen;
  auto callback = [&seen](int /*depth*/, Value::parse_event_t event, Value& parsed) {
    switch (event) {
      case Value::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Value::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Value::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!seen.empty() && !seen.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
  } catch (const DuplicateKey& d) {
    return Error(fmt::format("duplicate field `{}`", d.key));
  } catch (const nlohmann::json::parse_error& e) {
    return Error(e.what());
  } catch (const nlohmann::json::exception& e) {
    // A number too large for a double ("1e999") is reported as out of range.
    return Error(e.what());
  }
}

std::string pretty(const Value& v) { return v.dump(2, ' ', false, kDumpErrors); }
std::string pretty(const Ordered& v) { return v.dump(2, ' ', false, kDumpErrors); }
std::string compact(const Value& v) { return v.dump(-1, ' ', false, kDumpErrors); }
std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, kDumpErrors); }

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: {
      auto text = v.dump();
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

Error invalid_value(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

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
    return Error(fmt::format("invalid length {}, expected struct {} with {} elements",
                             by_position_.size(), name_, field_count_));
  }
  return Error(fmt::format("missing field `{}`", key));
}

}  // namespace pelimo::json
