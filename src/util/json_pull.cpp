// The pull reader and json::parse's quick path. Strings are copied in runs
// (eight bytes tested at a time) rather than byte by byte, and values are
// built in place; anything this reader is not certain is good makes it give
// up, and json::parse's checked reader answers the text instead.
#include "util/json_pull.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "util/json_readers.h"
#include "util/unicode.h"

namespace pelimo::json {

namespace {

bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

std::uint64_t load8(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, 8);
  return w;
}

// Whether any of eight bytes is not plain: a quote, a backslash, a control
// character or a byte of a multi-byte sequence.
bool special_in(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) | (w & highs)) != 0;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A double as the checked reader converts a number token; false when it is
// out of the finite range (the checked reader words that).
bool to_double(std::string_view token, double& out) {
  auto r = std::from_chars(token.data(), token.data() + token.size(), out);
  return r.ec == std::errc() && r.ptr == token.data() + token.size() && std::isfinite(out);
}

}  // namespace

void Pull::skip_space() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

char Pull::peek() {
  skip_space();
  return p_ == end_ ? '\0' : *p_;
}

bool Pull::at_end() {
  skip_space();
  return p_ == end_;
}

bool Pull::literal(std::string_view word) {
  skip_space();
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
    return false;
  p_ += word.size();
  return true;
}

bool Pull::null() { return literal("null"); }

bool Pull::boolean(bool& out) {
  const char c = peek();
  if (c == 't' && literal("true")) return out = true, true;
  if (c == 'f' && literal("false")) return out = false, true;
  return false;
}

bool Pull::string(std::string& out) {
  if (peek() != '"') return false;
  ++p_;
  out.clear();
  return string_body(out);
}

bool Pull::value(Value& out) {
  skip_space();
  return value_at(out);
}

bool Pull::value_at(Value& out) {
  if (p_ == end_) return false;
  switch (*p_) {
    case '{': return object_value(out);
    case '[': return array_value(out);
    case '"': {
      ++p_;
      out = Value::string_t();
      return string_body(out.get_ref<Value::string_t&>());
    }
    case 't': return literal("true") && (out = true, true);
    case 'f': return literal("false") && (out = false, true);
    case 'n': return literal("null") && (out = nullptr, true);
    default: break;
  }
  std::string_view token;
  bool whole;
  if (!number_token(token, whole)) return false;
  const char* first = token.data();
  const char* last = first + token.size();
  if (whole) {
    // Non-negative integers are unsigned, negative ones signed; beyond 64
    // bits they become doubles, as the checked reader builds them.
    if (*first == '-') {
      std::int64_t v;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return out = v, true;
    } else {
      std::uint64_t v;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return out = v, true;
    }
  }
  double d;
  if (!to_double(token, d)) return false;
  out = d;
  return true;
}

bool Pull::begin_object() {
  if (peek() != '{' || ++depth_ > MAX_DEPTH) return false;
  ++p_;
  return true;
}

// Past the closing `close` (End) or, unless `first`, past the comma before
// the next member or item (Next).
Pull::Step Pull::separator(char close, bool first) {
  skip_space();
  if (p_ == end_) return Step::Bad;
  if (*p_ == close) {
    ++p_;
    --depth_;
    return Step::End;
  }
  if (!first) {
    if (*p_ != ',') return Step::Bad;
    ++p_;
  }
  return Step::Next;
}

Pull::Step Pull::next_key(std::string& key, bool first) {
  if (const Step step = separator('}', first); step != Step::Next) return step;
  skip_space();
  if (p_ == end_ || *p_ != '"') return Step::Bad;
  ++p_;
  key.clear();
  if (!string_body(key)) return Step::Bad;
  skip_space();
  if (p_ == end_ || *p_ != ':') return Step::Bad;
  ++p_;
  return Step::Next;
}

bool Pull::begin_array() {
  if (peek() != '[' || ++depth_ > MAX_DEPTH) return false;
  ++p_;
  return true;
}

Pull::Step Pull::next_item(bool first) { return separator(']', first); }

bool Pull::object_value(Value& out) {
  if (!begin_object()) return false;
  out = Value::object();
  auto& members = out.get_ref<Value::object_t&>();
  std::string key;
  for (bool first = true;; first = false) {
    switch (next_key(key, first)) {
      case Step::End: return true;
      case Step::Bad: return false;
      case Step::Next: break;
    }
    auto [at, added] = members.try_emplace(std::move(key));
    if (!added || !value(at->second)) return false;
  }
}

bool Pull::array_value(Value& out) {
  if (!begin_array()) return false;
  out = Value::array();
  auto& items = out.get_ref<Value::array_t&>();
  for (bool first = true;; first = false) {
    switch (next_item(first)) {
      case Step::End: return true;
      case Step::Bad: return false;
      case Step::Next: break;
    }
    if (!value(items.emplace_back())) return false;
  }
}

bool Pull::number(double& out) {
  skip_space();
  Value v;
  if (p_ == end_ || !(*p_ == '-' || digit(*p_)) || !value_at(v)) return false;
  out = v.get<double>();  // as a double field reads any number
  return true;
}

bool Pull::unsigned_integer(std::uint64_t& out) {
  skip_space();
  std::string_view token;
  bool whole;
  if (!number_token(token, whole) || !whole) return false;
  if (token == "-0") return out = 0, true;
  const char* last = token.data() + token.size();
  auto r = std::from_chars(token.data(), last, out);
  return r.ec == std::errc() && r.ptr == last;
}

bool Pull::number_token(std::string_view& token, bool& whole) {
  const char* start = p_;
  if (p_ != end_ && *p_ == '-') ++p_;
  if (p_ == end_ || !digit(*p_)) return false;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && digit(*p_)) ++p_;
  }
  whole = true;
  if (p_ != end_ && *p_ == '.') {
    whole = false;
    ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    while (p_ != end_ && digit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    whole = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    while (p_ != end_ && digit(*p_)) ++p_;
  }
  token = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

// After the opening quote; consumes the closing one.
bool Pull::string_body(std::string& out) {
  for (;;) {
    const char* run = p_;
    while (end_ - p_ >= 8 && !special_in(load8(p_))) p_ += 8;
    while (p_ != end_ && plain(static_cast<unsigned char>(*p_))) ++p_;
    out.append(run, p_);
    if (p_ == end_) return false;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
    } else if (c >= 0x80) {
      if (!multibyte(out)) return false;
    } else {
      return false;  // a control character
    }
  }
}

// One UTF-8 sequence of two to four bytes, well-formed as RFC 3629 has it:
// no overlong forms, no surrogates, nothing above U+10FFFF.
bool Pull::multibyte(std::string& out) {
  const auto d = text::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
  if (d.len < 2) return false;  // a stray byte
  out.append(p_, d.len);
  p_ += d.len;
  return true;
}

bool Pull::escape(std::string& out) {
  if (end_ - p_ < 2) return false;
  const char c = p_[1];
  p_ += 2;
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  std::uint32_t code;
  if (!hex4(code)) return false;
  if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
  if (code >= 0xD800 && code <= 0xDBFF) {
    std::uint32_t low;
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  text::append_utf8(out, code);
  return true;
}

bool Pull::hex4(std::uint32_t& code) {
  if (end_ - p_ < 4) return false;
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = *p_++;
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return false;
    code = code << 4 | d;
  }
  return true;
}

namespace detail {

std::optional<Value> read_quick(std::string_view text) {
  Pull pull(text);
  Value root;
  if (!pull.value(root) || !pull.at_end()) return std::nullopt;
  return root;
}

}  // namespace detail

}  // namespace pelimo::json
