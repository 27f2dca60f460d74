#pragma once
// The two readers behind json::parse. The quick one reads the common case (a
// well-formed text, default options) straight into a value; the library's
// reader, with the strict checks on top, reads everything else and words
// every refusal. json::parse tries the quick one first, so both must agree
// on every text the quick one accepts (tests/fuzz/json_reader_fuzz.cpp).
#include <optional>
#include <string_view>

#include "util/json.h"

namespace pelimo::json::detail {

// The value of `text` when it is well-formed JSON that the strict rules
// accept; nothing when it is not, or when it holds something this reader
// leaves to the other (a byte order mark, a number beyond double's range).
std::optional<Value> read_quick(std::string_view text);

// The library's reader with duplicate keys, nesting and trailing text checked.
Result<Value> read_checked(std::string_view text, const ParseOptions& options);

}  // namespace pelimo::json::detail
