#pragma once
// Reading the optional members of a record into a value that already holds
// their defaults: a missing member keeps the default, a present one must read.
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace pelimo::detail {

template <class T, class Reader>
Result<void> take(const json::Record& rec, std::string_view key, T& field, Reader reader) {
  const json::Value* v = rec.find(key);
  if (!v) return ok();
  auto r = reader(*v);
  if (!r) return r.error();
  field = std::move(*r);
  return ok();
}

template <class T>
Result<void> take(const json::Record& rec, std::string_view key, T& field) {
  return take(rec, key, field, [](const json::Value& v) { return json::as<T>(v); });
}

}  // namespace pelimo::detail
