#pragma once
// Web addresses read the way browsers read them (the WHATWG URL Standard):
// the parser with its host parsing (IDNA, IPv4 in all its forms, IPv6),
// reference resolution against a base, and the
// application/x-www-form-urlencoded reader and writer.
//
// Only what the program needs is exposed: the scheme, host and path of an
// address, its serialization and its query pairs. Setters and the state
// override of the standard are left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelimo::url {

class Url {
 public:
  // The scheme, lower-cased, without ":" ("https").
  const std::string& scheme() const { return scheme_; }
  // The serialized host ("zoom.us", "127.0.0.1", "[::1]", "" for an empty
  // host), or none for an address without one ("mailto:x").
  const std::optional<std::string>& host() const { return host_; }
  // The port, or none when absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The serialized path ("/j/1"; for an address with an opaque path, that path).
  std::string path() const;
  // The query without "?", or none.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool special() const;

  // The whole address as text.
  std::string href() const;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;  // segments, unless opaque
  bool opaque_ = false;
  std::string opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input`, resolved against `base` when one is given. None when the
// address is not valid.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The name-value pairs of a query or form body, decoded ("+" is a blank,
// invalid UTF-8 becomes U+FFFD).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text);

// The pairs as application/x-www-form-urlencoded text, in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace pelimo::url
