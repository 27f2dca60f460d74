#pragma once
// A strict pull reader over one JSON text, for readers that want typed
// fields without building a value first. It accepts only what json::parse
// accepts (RFC 8259 grammar, well-formed UTF-8, no lone surrogates, nesting
// at most MAX_DEPTH) and gives up with `false` on anything else, including
// what it leaves to json::parse to word: the caller then reads the text
// through json::parse for the answer and its message. Duplicate keys are the
// caller's to refuse for the objects it walks itself; values read whole with
// value() refuse them inside.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

namespace pelimo::json {

class Pull {
 public:
  explicit Pull(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  enum class Step { Next, End, Bad };

  // The first byte of the next value after white space, or '\0' at the end.
  char peek();

  // One whole value of any kind.
  bool value(Value& out);
  bool string(std::string& out);
  bool boolean(bool& out);
  bool null();
  // A number as json::parse reads it and as a double field takes it.
  bool number(double& out);
  // A whole number from 0 to the largest uint64 ("-0" counts as 0); false
  // for any other number, or a value that is no number.
  bool unsigned_integer(std::uint64_t& out);

  // '{' of an object; then next_key until End. `first` is true for the
  // first call after begin_object.
  bool begin_object();
  Step next_key(std::string& key, bool first);
  // '[' of an array; then next_item until End.
  bool begin_array();
  Step next_item(bool first);

  // Whether only white space is left.
  bool at_end();

 private:
  void skip_space();
  Step separator(char close, bool first);
  bool literal(std::string_view word);
  bool value_at(Value& out);
  bool object_value(Value& out);
  bool array_value(Value& out);
  bool string_body(std::string& out);
  bool multibyte(std::string& out);
  bool escape(std::string& out);
  bool hex4(std::uint32_t& code);
  // Scans a number token; `whole` when it has no fraction or exponent.
  bool number_token(std::string_view& token, bool& whole);

  const char* p_;
  const char* end_;
  int depth_ = 0;
};

}  // namespace pelimo::json
