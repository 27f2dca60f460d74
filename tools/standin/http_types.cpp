/*
 * Gives routes decoded views of a request whose path and query are stored raw, and builds JSON
 * replies. Query and path are split at their separators first and decoded piece by piece, so an
 * escaped "&", "=" or "/" stays part of its value. Nothing is cached: each call scans the headers,
 * query, path or body again. Absent or malformed input comes back as an empty optional.
 */
#include "http_types.h"

namespace pelimo::standin {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result doesn't depend on the locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Zero is a valid digit, so failure needs a negative value.
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or invalid escape such as "%4" or "%zz" is no error: its characters are copied
    // as they stand.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+" that is not turned into a blank. The output is
      // not scanned again, so "%252B" becomes "%2B".
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_decimal(const std::string& text) {
  // The largest 19-digit number is below 2^64, so stoull can't overflow; the digit check rules out
  // the signs and blanks it would accept.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(text);
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

// The first match wins. In "a=1&b", key "b" gives an empty string, while an absent key gives none.
std::optional<std::string> Request::param(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq), true) == key)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool Request::sent_as(std::string_view media_type) const {
  auto type = header("Content-Type");
  if (!type) return false;
  std::string_view t = *type;
  // Cuts the parameters: "application/json; charset=utf-8" compares as "application/json".
  t = t.substr(0, t.find(';'));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return iequal(t, media_type);
}

std::optional<json::Value> Request::json() const {
  // A wrong type and a malformed body both give none, so callers can't tell them apart.
  if (!sent_as("application/json")) return std::nullopt;
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<json::Value> Request::control_json() const {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// "/a%2Fb/c" gives "a/b" and "c". A trailing slash adds an empty last segment, and "/" gives a
// single empty one, so the result is never empty.
std::vector<std::string> Request::segments() const {
  std::vector<std::string> out;
  std::string_view rest = path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  while (true) {
    const auto slash = rest.find('/');
    // "+" is literal in a path; only the percent escapes are decoded.
    std::string decoded = percent_decode(rest.substr(0, slash), false);
    out.push_back(std::move(decoded));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

Reply json_reply(unsigned status, const json::Value& value) {
  Reply r;
  r.status = status;
  r.body = json::compact(value);
  return r;
}

// The sentence becomes the "error" member of a JSON object, with quotes and the like escaped by
// the serializer.
Reply error_reply(unsigned status, std::string_view sentence) {
  return json_reply(status, json::Value{{"error", sentence}});
}

}  // namespace pelimo::standin
